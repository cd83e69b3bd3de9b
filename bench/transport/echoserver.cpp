/*
 * Runs the echo server. The constructor binds a free loopback port and starts an accept thread.
 * Each accepted connection gets a detached thread that reads the HTTP upgrade, wraps the socket in
 * a WebSocket stream over BatchingSocket and echoes every message with its own text or binary
 * flag. The stage log pointer is held through a shared_ptr, so detached threads keep it alive
 * after the server is gone.
 */
#include "echoserver.h"

#include "batchingsocket.h"
#include "tcpcounters.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <string>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

EchoServer::EchoServer(bool batched)
    : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)), batched_(batched)
{
    // Port 0 asked the system for a free port; the real one is read back here for port().
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { acceptLoop(); });
}

EchoServer::~EchoServer()
{
    // A blocking accept does not notice a close from another thread; wake
    // it with one last connection instead.
    stopping_ = true;
    beast::error_code ignored;
    tcp::socket wake(ioc_);
    wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ignored);
    if (thread_.joinable())
        thread_.join();
}

void EchoServer::acceptLoop()
{
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        // stopping_ is checked after accept, so the destructor's wake-up connection ends the loop
        // instead of being served.
        if (ec || stopping_)
            return;
        std::thread(&EchoServer::serve, std::move(socket), log_, batched_).detach();
    }
}

void EchoServer::serve(tcp::socket socket, SharedLog log, bool batched)
{
    try {
        socket.set_option(tcp::no_delay(true));
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> request;
        beast::http::read(socket, buffer, request);
        websocket::stream<BatchingSocket> ws(std::move(socket), batched);
        // Taken only by a client that offers it.
        websocket::permessage_deflate deflate;
        deflate.server_enable = true;
        ws.set_option(deflate);
        ws.accept(request);
        for (;;) {
            buffer.clear();
            ws.read(buffer);
            if (StageLog *stages = log->load())
                stages->mark(StageLog::ServerHas);
            if (buffer.size() == 6 && beast::buffers_to_string(buffer.data()) == "bytes?") {
                ws.text(true);
                // Answers with the byte count as decimal text, which the client parses with stol.
                ws.write(net::buffer(std::to_string(TcpCounters::bytesReceived(ws.next_layer().socket().native_handle()))));
                continue;
            }
            ws.text(ws.got_text());
            ws.write(buffer.data());
        }
    } catch (const std::exception &) {
        // The client went away.
    }
}
