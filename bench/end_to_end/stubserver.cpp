/*
 * Serves a single WebSocket client on a loopback port picked at run time, with all network work on
 * one background thread. The constructor binds, reads the port, queues one accept and only then
 * starts the thread, so `serve` runs on that thread. Frames are sent in two scripted bursts: the
 * prelude after the client's first message, and the flood after it sends "go". The destructor
 * stops the context and joins the thread.
 */
#include "stubserver.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

StubServer::StubServer(std::vector<std::string> prelude, std::vector<std::string> flood)
    : prelude_(std::move(prelude))
    , flood_(std::move(flood))
    , acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
{
    // Port 0 lets the system pick a free port, so the real port is only known here; clients must
    // take it from `port()`.
    port_ = acceptor_.local_endpoint().port();
    // Only one accept is queued, so any second client is never served.
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec)
            serve(std::move(socket));
    });
    thread_ = std::thread([this] { ioc_.run(); });
}

StubServer::~StubServer()
{
    ioc_.stop();
    thread_.join();
}

void StubServer::serve(tcp::socket socket)
{
    // Any read or write error, including the client closing, throws and ends the session quietly.
    try {
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        ws.text(true);
        beast::flat_buffer buffer;
        ws.read(buffer); // the first request
        for (const std::string &frame : prelude_)
            ws.write(net::buffer(frame));
        for (;;) {
            buffer.clear();
            ws.read(buffer);
            if (beast::buffers_to_string(buffer.data()) == "go")
                break;
        }
        for (const std::string &frame : flood_)
            ws.write(net::buffer(frame));
        // Reading keeps the session open; the loop only ends by an exception once the client is
        // gone.
        for (;;) { // until the client goes away
            buffer.clear();
            ws.read(buffer);
        }
    } catch (const std::exception &) {
    }
}
