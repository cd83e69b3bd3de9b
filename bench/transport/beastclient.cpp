/*
 * Drives a synchronous Beast WebSocket client over loopback. The constructor connects with Nagle
 * off, does the handshake and switches to text frames. roundTrips waits for each echo before it
 * sends the next message, and pipelined keeps up to window messages unanswered. The echo checks
 * compare sizes only.
 */
#include "beastclient.h"

#include <boost/beast/core/flat_buffer.hpp>

#include <stdexcept>

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

BeastClient::BeastClient(unsigned short port, const std::string &path)
    : ws_(ioc_)
{
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    ws_.text(true);
}

BeastClient::~BeastClient()
{
    beast::error_code ignored;
    ws_.close(beast::websocket::close_code::normal, ignored);
}

void BeastClient::roundTrips(const std::string &message, long rounds, StageLog *log)
{
    beast::flat_buffer buffer;
    for (long i = 0; i < rounds; ++i) {
        if (log)
            log->mark(StageLog::Sent);
        ws_.write(net::buffer(message));
        buffer.clear();
        ws_.read(buffer);
        if (log) {
            // The reader is the caller: no hand-over between the two.
            log->mark(StageLog::ReplyIn);
            log->mark(StageLog::CallerHas);
        }
        if (buffer.size() != message.size())
            throw std::runtime_error("echo differs");
    }
}

void BeastClient::pipelined(const std::string &message, long count, long window)
{
    beast::flat_buffer buffer;
    long received = 0;
    for (long sent = 0; sent < count; ++sent) {
        ws_.write(net::buffer(message));
        // Reads once the unanswered count reaches window: with window 4, sends 0 to 3 go out, and
        // after that every send is followed by one read, so at most 4 are in flight.
        if (sent + 1 - received >= window) {
            buffer.clear();
            ws_.read(buffer);
            ++received;
        }
    }
    // Drains the echoes still owed; only the size of the last one is checked.
    for (; received < count; ++received) {
        buffer.clear();
        ws_.read(buffer);
    }
    if (buffer.size() != message.size())
        throw std::runtime_error("echo differs");
}
