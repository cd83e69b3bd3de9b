// Loopback WebSocket peer for the benchmark, on plain synchronous Beast.
// "/echo" sends every message back; "/sink" only counts them and answers
// the text "sync" with the count so far.
#ifndef BENCH_TRANSPORT_ECHOSERVER_H
#define BENCH_TRANSPORT_ECHOSERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <thread>

class EchoServer
{
public:
    EchoServer();
    ~EchoServer();

    unsigned short port() const { return port_; }

private:
    void acceptLoop();
    static void serve(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

#endif
