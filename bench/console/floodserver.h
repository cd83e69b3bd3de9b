// Loopback WebSocket peer for the console benchmark, on plain synchronous
// Beast: each connection, once it has sent its first message, is sent the same
// flood of chat messages as fast as the socket takes them.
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
    // When the last connection began to be flooded.
    std::chrono::steady_clock::time_point floodStart() const;

private:
    void acceptLoop();
    void serve(boost::asio::ip::tcp::socket socket);

    const std::vector<std::string> frames_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::chrono::steady_clock::rep> start_{0};
    std::thread thread_;
    std::vector<std::thread> served_; // joined before the frames go away
};

#endif
