// Loopback WebSocket peer for the benchmark, on plain synchronous Beast, one
// thread per connection, its echoes gathered into few sends unless told
// otherwise (BatchingSocket). Sends every message back, compressed when the
// client offered permessage-deflate, and answers the text "bytes?" with the
// bytes its socket has received so far (the size of what the client sent on
// the wire).
#ifndef BENCH_TRANSPORT_ECHOSERVER_H
#define BENCH_TRANSPORT_ECHOSERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "stagelog.h"

#include <atomic>
#include <memory>
#include <thread>

class EchoServer
{
public:
    // `batched` false: one send per echo.
    explicit EchoServer(bool batched = true);
    ~EchoServer();

    unsigned short port() const { return port_; }
    // Every message read from now on is marked in `log` (null: none); the
    // log must outlive the round trips it is given for.
    void setLog(StageLog *log) { log_->store(log); }

private:
    void acceptLoop();
    using SharedLog = std::shared_ptr<std::atomic<StageLog *>>;
    static void serve(boost::asio::ip::tcp::socket socket, SharedLog log, bool batched);

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    const bool batched_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Shared with the connection threads, which may outlive the server.
    SharedLog log_ = std::make_shared<std::atomic<StageLog *>>(nullptr);
};

#endif
