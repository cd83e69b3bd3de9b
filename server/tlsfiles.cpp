/*
 * Builds a boost::asio TLS server context from a PEM certificate chain and private key, refusing
 * protocols older than TLS 1.2. Each failure returns null, with the failing file and the reason
 * written to `error`.
 */
#include "tlsfiles.h"

#include <openssl/ssl.h>

namespace net = boost::asio;

std::shared_ptr<net::ssl::context> TlsFiles::load(const std::string &certificate, const std::string &key,
                                                  std::string &error)
{
    auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    // Idle connections give their record buffers back: a busy room has many.
    SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    boost::system::error_code ec;
    context->use_certificate_chain_file(certificate, ec);
    if (ec) {
        error = certificate + ": " + ec.message();
        return nullptr;
    }
    context->use_private_key_file(key, net::ssl::context::pem, ec);
    // The check catches a readable key that does not belong to the certificate; `ec` is clear in
    // that case, so the message says so.
    if (ec || SSL_CTX_check_private_key(context->native_handle()) != 1) {
        error = key + ": " + (ec ? ec.message() : "does not match the certificate");
        return nullptr;
    }
    return context;
}
