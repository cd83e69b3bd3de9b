/*
 * Serves one admin HTTP connection as a loop of asynchronous steps. run hops onto the stream's
 * executor and starts doRead, which arms a fresh size-limited parser and a deadline. onRead passes
 * a parsed request to the server's answer and writes the reply, and onWrite then either reads the
 * next request or half-closes. Every handler binds shared_from_this, so the connection lives as
 * long as an operation is pending on it. The buffer persists across requests, so bytes read past
 * one message feed the next parse, while the parser and response are replaced each round.
 */
#include "adminconnection.h"

#include <chrono>

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {
// Deadline for reading one whole request, re-armed by each doRead; an idle keep-alive connection
// ends with a timeout error in onRead.
constexpr std::chrono::seconds REQUEST_LIMIT{10};
constexpr std::uint32_t MAX_HEADER = 8 * 1024;
constexpr std::uint64_t MAX_BODY = 1024;
} // namespace

AdminConnection::AdminConnection(net::ip::tcp::socket &&socket, std::shared_ptr<const AdminServer> server)
    : stream_(std::move(socket))
    , server_(std::move(server))
{
}

void AdminConnection::run()
{
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&AdminConnection::doRead, shared_from_this()));
}

void AdminConnection::doRead()
{
    // A new parser each round, since a Beast parser handles one message; the header and body
    // limits are set on each new one.
    parser_ = std::make_unique<http::request_parser<http::string_body>>();
    parser_->header_limit(MAX_HEADER);
    parser_->body_limit(MAX_BODY);
    stream_.expires_after(REQUEST_LIMIT);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&AdminConnection::onRead, shared_from_this()));
}

void AdminConnection::onRead(beast::error_code ec, std::size_t)
{
    if (ec) {
        // A request too large or malformed is answered before the connection goes.
        if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::operation_aborted) {
            // Version 11 is HTTP/1.1. This reply is written with keepAlive false, so onWrite
            // half-closes after it instead of reading again.
            response_ = {http::status::bad_request, 11};
            response_.set(http::field::content_type, "text/plain");
            response_.body() = "bad request: " + ec.message() + "\n";
            response_.prepare_payload();
            http::async_write(stream_, response_,
                              beast::bind_front_handler(&AdminConnection::onWrite, shared_from_this(), false));
            return;
        }
        beast::error_code ignored;
        stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        return;
    }
    const AdminServer::Request &request = parser_->get();
    response_ = server_->answer(request);
    const bool keepAlive = request.keep_alive();
    response_.keep_alive(keepAlive);
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&AdminConnection::onWrite, shared_from_this(), keepAlive));
}

void AdminConnection::onWrite(bool keepAlive, beast::error_code ec, std::size_t)
{
    if (ec)
        return;
    // The client asked not to keep the connection, so sending is shut down and no further read is
    // queued; the object goes when the last handler's shared_ptr does.
    if (!keepAlive) {
        beast::error_code ignored;
        stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        return;
    }
    doRead();
}
