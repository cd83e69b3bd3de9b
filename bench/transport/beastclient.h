// The reference: a plain synchronous Beast client doing the same work.
#ifndef BENCH_TRANSPORT_BEASTCLIENT_H
#define BENCH_TRANSPORT_BEASTCLIENT_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "stagelog.h"

#include <string>

class BeastClient
{
public:
    BeastClient(unsigned short port, const std::string &path);
    ~BeastClient();

    // Sends `message` and waits for its echo, `rounds` times; marks the
    // client's stages in `log` when given.
    void roundTrips(const std::string &message, long rounds, StageLog *log = nullptr);
    // Sends `count` messages with at most `window` unanswered at a time (a
    // synchronous stream cannot read and write at once) and reads every echo.
    void pipelined(const std::string &message, long count, long window);

private:
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

#endif
