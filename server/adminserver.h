#ifndef ADMINSERVER_H
#define ADMINSERVER_H

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

// The operators' plain HTTP endpoint, on a listener of its own:
//   GET /healthz   200 while the process serves
//   GET /readyz    200 when it should be sent users, else 503 and why
//   GET /metrics   the Prometheus text exposition
//   POST /drain    starts a drain
class AdminServer : public std::enable_shared_from_this<AdminServer>
{
public:
    struct Handlers
    {
        // Why this node should not be sent users now; empty when it should.
        std::function<std::string()> unready;
        std::function<std::string()> metrics;
        std::function<void()> drain;
    };
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    AdminServer(boost::asio::io_context &ioc, Handlers handlers);

    bool open(const boost::asio::ip::tcp::endpoint &endpoint, std::string &error);
    boost::asio::ip::tcp::endpoint localEndpoint() const;
    void run();
    // Safe from any thread.
    void stop();

    // The answer to one request; on the admin loop.
    Response answer(const Request &request) const;

private:
    void doAccept();
    void onAccept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);

    boost::asio::ip::tcp::acceptor acceptor_;
    Handlers handlers_;
    bool stopped_ = false;
};

#endif // ADMINSERVER_H
