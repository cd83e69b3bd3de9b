/*
 * Serves one loopback connection synchronously inside the accept handler, on a thread running the
 * io_context: after the peer's first message it stores the flood's start, writes every frame as
 * text, then reads until the peer goes.
 */
#include "floodserver.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

FloodServer::FloodServer(std::vector<std::string> frames)
    : frames_(std::move(frames))
    , acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
{
    // Binding port 0 lets the system pick a free port, read back here for clients.
    port_ = acceptor_.local_endpoint().port();
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec)
            serve(std::move(socket));
    });
    thread_ = std::thread([this] { ioc_.run(); });
}

FloodServer::~FloodServer()
{
    // Ends a wait for a reader that never came; a flood ends when its reader has gone.
    ioc_.stop();
    thread_.join();
}

std::chrono::steady_clock::time_point FloodServer::floodStart() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(start_.load()));
}

void FloodServer::serve(tcp::socket socket)
{
    try {
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        beast::flat_buffer buffer;
        ws.read(buffer); // the greeting
        // An atomic tick count, read by floodStart() from other threads; zero, the clock's epoch,
        // before any greeting.
        start_ = std::chrono::steady_clock::now().time_since_epoch().count();
        ws.text(true);
        for (const std::string &frame : frames_)
            ws.write(net::buffer(frame));
        for (;;) { // until the reader goes away
            buffer.clear();
            ws.read(buffer);
        }
    } catch (const std::exception &) {
    }
}
