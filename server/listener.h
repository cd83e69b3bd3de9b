#ifndef LISTENER_H
#define LISTENER_H

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

class IoPool;
class ServerState;

// Accepts TCP connections, admits them and hands each to a new Session.
class Listener : public std::enable_shared_from_this<Listener>
{
public:
    // With `tls`, every accepted connection speaks TLS (wss://).
    Listener(IoPool &pool, std::shared_ptr<ServerState> state,
             std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

    // Binds and listens; on failure `error` says why.
    bool open(const boost::asio::ip::tcp::endpoint &endpoint, std::string &error);
    boost::asio::ip::tcp::endpoint localEndpoint() const;

    void run();
    // Safe from any thread.
    void stop();

private:
    void doAccept();
    void onAccept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);

    IoPool &pool_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::shared_ptr<ServerState> state_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    bool stopped_ = false;
};

#endif // LISTENER_H
