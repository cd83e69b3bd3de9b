#include "loadclient.h"

#include <cstdlib>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string kindOf(const std::string &text)
{
    static const std::string key = "\"stype\":\"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
}

} // namespace

LoadClient::LoadClient(net::io_context &ioc, std::size_t maxFd)
    : ws_(net::make_strand(ioc))
    , seen_(maxFd + 1, 0)
{
}

void LoadClient::start(const tcp::endpoint &server, const std::string &nickname)
{
    nickname_ = nickname;
    beast::get_lowest_layer(ws_).async_connect(server, beast::bind_front_handler(&LoadClient::onConnect, shared_from_this()));
}

void LoadClient::onConnect(beast::error_code ec)
{
    if (ec) {
        failed = true;
        return;
    }
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    beast::get_lowest_layer(ws_).expires_never();
    ws_.auto_fragment(false);
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.async_handshake("127.0.0.1", "/", beast::bind_front_handler(&LoadClient::onHandshake, shared_from_this()));
}

void LoadClient::onHandshake(beast::error_code ec)
{
    if (ec) {
        failed = true;
        return;
    }
    open = true;
    doRead();
    // Joined once the greeting that follows the join comes back.
    onSend("{\"stype\":\"join\",\"message\":\"" + nickname_ + "\"}");
    onSend("{\"stype\":\"hi~\"}");
}

void LoadClient::doRead()
{
    ws_.async_read(buffer_, beast::bind_front_handler(&LoadClient::onRead, shared_from_this()));
}

void LoadClient::onRead(beast::error_code ec, std::size_t)
{
    if (ec) {
        open = false;
        return;
    }
    take(beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    doRead();
}

void LoadClient::take(const std::string &text)
{
    const std::string kind = kindOf(text);
    if (kind == "message") {
        ++chats;
    } else if (kind == "Hi~") {
        greeted = true;
    } else if (kind == "newjoin" || kind == "onlineClients") {
        if (kind == "onlineClients")
            ++lists;
        static const std::string key = "\"fd\":";
        std::size_t fresh = 0;
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const std::size_t fd = std::strtoul(text.c_str() + at + key.size(), nullptr, 10);
            if (fd < seen_.size() && !seen_[fd]) {
                seen_[fd] = 1;
                ++fresh;
            }
        }
        known += fresh;
    }
}

void LoadClient::send(std::string text)
{
    net::post(ws_.get_executor(), beast::bind_front_handler(&LoadClient::onSend, shared_from_this(), std::move(text)));
}

void LoadClient::onSend(std::string text)
{
    queue_.push_back(std::move(text));
    if (!writing_)
        doWrite();
}

void LoadClient::doWrite()
{
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), beast::bind_front_handler(&LoadClient::onWrite, shared_from_this()));
}

void LoadClient::onWrite(beast::error_code ec, std::size_t)
{
    writing_ = false;
    if (ec) {
        open = false;
        return;
    }
    queue_.pop_front();
    if (!queue_.empty())
        doWrite();
}

void LoadClient::close()
{
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
}
