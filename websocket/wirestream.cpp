#include "wirestream.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include <openssl/ssl.h>

#include <cstdlib>

namespace ssl = boost::asio::ssl;

bool WireStream::useTls(const std::string &host)
{
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    boost::beast::error_code ec;
    const char *caFile = std::getenv(kCaFileVariable);
    if (caFile && *caFile)
        context->load_verify_file(caFile, ec);
    else
        context->set_default_verify_paths(ec);
    if (ec)
        return false;
    context->set_verify_mode(ssl::verify_peer);

    auto tls = std::make_unique<FrameWriter::TlsStream>(socket_, *context);
    tls->set_verify_callback(ssl::host_name_verification(host));
    // Server Name Indication carries names only, never address literals.
    boost::asio::ip::make_address(host, ec);
    if (ec && !SSL_set_tlsext_host_name(tls->native_handle(), host.c_str()))
        return false;
    tlsContext_ = std::move(context);
    tls_ = std::move(tls);
    writer_.useTls(tls_.get());
    return true;
}

void teardown(boost::beast::role_type, WireStream &stream, boost::beast::error_code &ec)
{
    stream.close();
    ec = {};
}

void beast_close_socket(WireStream &stream)
{
    stream.close();
}
