// Loopback chat server for the end-to-end benchmark, on plain synchronous
// Beast. One connection: once its first request arrives it is sent the
// prelude; once it sends "go", the flood, as fast as the socket takes it.
#ifndef BENCH_END_TO_END_STUBSERVER_H
#define BENCH_END_TO_END_STUBSERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <thread>
#include <vector>

class StubServer
{
public:
    StubServer(std::vector<std::string> prelude, std::vector<std::string> flood);
    ~StubServer();

    unsigned short port() const { return port_; }

private:
    void serve(boost::asio::ip::tcp::socket socket);

    const std::vector<std::string> prelude_;
    const std::vector<std::string> flood_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::thread thread_;
};

#endif
