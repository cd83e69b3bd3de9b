/*
 * Synchronous Beast client on the calling thread: connects to the loopback port, sends "hi", then
 * writes each received frame's text and a newline to stdout. The loop only ends by an exception,
 * such as the peer closing, which returns 0.
 */
#include "plainreader.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdio>
#include <string>

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

int PlainReader::run(unsigned short port)
{
    try {
        net::io_context ioc;
        beast::websocket::stream<tcp::socket> ws(ioc);
        ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        ws.handshake("127.0.0.1:" + std::to_string(port), "/null");
        ws.text(true);
        ws.write(net::buffer(std::string("hi")));
        beast::flat_buffer buffer;
        for (;;) {
            // Emptied first so each read holds one frame instead of appending to the last.
            buffer.clear();
            ws.read(buffer);
            const auto data = buffer.data();
            std::fwrite(data.data(), 1, data.size(), stdout);
            std::fputc('\n', stdout);
            // Buffered like any plain program, out whenever nothing more has arrived.
            if (ws.next_layer().available() == 0)
                std::fflush(stdout);
        }
    } catch (const std::exception &) {
        return 0;
    }
}
