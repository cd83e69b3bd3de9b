// The same work through websocketpp (Debian's libwebsocketpp-dev), a
// reference only: its io loop runs on a thread of its own and the caller
// waits on a condition variable, the contract libwebsocket offers.
#ifndef BENCH_TRANSPORT_WSPPCLIENT_H
#define BENCH_TRANSPORT_WSPPCLIENT_H

#include <memory>
#include <string>

class WsppClient
{
public:
    WsppClient(unsigned short port, const std::string &path);
    ~WsppClient();

    // Sends `count` messages back to back and waits for all their echoes.
    void pipelined(const std::string &message, long count);
    // Sends `message` and waits for its echo, `rounds` times.
    void roundTrips(const std::string &message, long rounds);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

#endif
