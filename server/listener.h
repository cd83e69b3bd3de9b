#ifndef LISTENER_H
#define LISTENER_H

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "cidr.h"

class IoPool;
class OriginCheck;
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
    // Connections accepted from now on use `tls`; those open keep theirs.
    void useTls(std::shared_ptr<boost::asio::ssl::context> tls);
    // Connections from `trusted` networks start with a PROXY header; none when empty.
    void useProxies(std::vector<Cidr> trusted);
    void checkOrigins(std::shared_ptr<const OriginCheck> origins);
    // Safe from any thread.
    void stop();

private:
    void doAccept();
    void onAccept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);
    // On the connection's own loop: reads its PROXY header first, if `proxied`.
    void open(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint &remote, bool proxied,
              const std::shared_ptr<boost::asio::ssl::context> &tls,
              const std::shared_ptr<const OriginCheck> &origins);
    // Counts the connection against the limits and starts its session.
    void start(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint &client,
               const std::shared_ptr<boost::asio::ssl::context> &tls,
               const std::shared_ptr<const OriginCheck> &origins);

    IoPool &pool_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::shared_ptr<ServerState> state_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::vector<Cidr> proxies_;
    std::shared_ptr<const OriginCheck> origins_;
    bool stopped_ = false;
    unsigned long long failedAccepts_ = 0;
};

#endif // LISTENER_H
