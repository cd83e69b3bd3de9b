#ifndef PROXYHEADERREADER_H
#define PROXYHEADERREADER_H

#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

// Reads the PROXY protocol header a trusted balancer puts before a client's
// bytes, exactly, so what follows is left for the TLS or WebSocket handshake.
// A header that does not come in time or does not parse ends the connection.
class ProxyHeaderReader : public std::enable_shared_from_this<ProxyHeaderReader>
{
public:
    // The socket and the client the header named (the balancer itself for
    // health checks and unnamed families).
    using Done = std::function<void(boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint client)>;

    ProxyHeaderReader(boost::asio::ip::tcp::socket &&socket, boost::asio::ip::tcp::endpoint balancer, Done done);
    void run();

private:
    void readMore(std::size_t bytes);
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void fail(const std::string &why);

    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::endpoint balancer_;
    Done done_;
    boost::asio::steady_timer timer_;
    std::vector<unsigned char> header_;
    bool finished_ = false;
};

#endif // PROXYHEADERREADER_H
