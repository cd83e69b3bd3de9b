#include "beastclient.h"

#include <boost/beast/core/buffers_to_string.hpp>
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

long BeastClient::oneWay(const std::string &message, long count)
{
    for (long i = 0; i < count; ++i)
        ws_.write(net::buffer(message));
    ws_.write(net::buffer(std::string("sync")));
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return std::stol(beast::buffers_to_string(buffer.data()));
}
