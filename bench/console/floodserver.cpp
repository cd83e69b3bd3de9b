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
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { acceptLoop(); });
}

FloodServer::~FloodServer()
{
    // A blocking accept does not notice a close from another thread; wake it.
    stopping_ = true;
    beast::error_code ignored;
    tcp::socket wake(ioc_);
    wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ignored);
    if (thread_.joinable())
        thread_.join();
    for (std::thread &t : served_)
        t.join(); // each ends when its reader has gone
}

std::chrono::steady_clock::time_point FloodServer::floodStart() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(start_.load()));
}

void FloodServer::acceptLoop()
{
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        if (ec || stopping_)
            return;
        served_.emplace_back(&FloodServer::serve, this, std::move(socket));
    }
}

void FloodServer::serve(tcp::socket socket)
{
    try {
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        beast::flat_buffer buffer;
        ws.read(buffer); // the greeting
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
