// Loopback WebSocket peer for the console benchmark, on plain synchronous
// Beast: one connection, once it has sent its first message, is sent the flood
// of chat messages as fast as the socket takes them.
#ifndef BENCH_CONSOLE_FLOODSERVER_H
#define BENCH_CONSOLE_FLOODSERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

class FloodServer
{
public:
    explicit FloodServer(std::vector<std::string> frames);
    ~FloodServer();

    unsigned short port() const { return port_; }
    // When the flood began.
    std::chrono::steady_clock::time_point floodStart() const;

private:
    void serve(boost::asio::ip::tcp::socket socket);

    const std::vector<std::string> frames_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<std::chrono::steady_clock::rep> start_{0};
    std::thread thread_;
};

#endif
