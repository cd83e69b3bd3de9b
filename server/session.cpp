#include "session.h"

#include <chrono>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "hub.h"

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string endpointText(const tcp::socket &socket)
{
    beast::error_code ec;
    const tcp::endpoint endpoint = socket.remote_endpoint(ec);
    if (ec)
        return "?";
    const std::string address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

} // namespace

Session::Session(tcp::socket &&socket, Hub &hub)
    : ws_(std::move(socket))
    , hub_(hub)
    , peer_(endpointText(beast::get_lowest_layer(ws_).socket()))
{
}

void Session::run()
{
    net::dispatch(ws_.get_executor(), beast::bind_front_handler(&Session::onRun, shared_from_this()));
}

void Session::onRun()
{
    // The websocket stream keeps its own timers: a handshake (opening or
    // closing) that stalls is cut, and an idle peer is pinged, then dropped.
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type &response) {
        response.set(beast::http::field::server, "chat_server");
    }));
    ws_.read_message_max(hub_.maxMessage());
    ws_.async_accept(beast::bind_front_handler(&Session::onAccept, shared_from_this()));
}

void Session::onAccept(beast::error_code ec)
{
    if (ec) {
        hub_.debug("handshake with " + peer_ + " failed: " + ec.message());
        return;
    }
    connection_ = hub_.add(shared_from_this());
    if (connection_ == 0) {
        ended_ = true;
        ws_.async_close(websocket::close_code::going_away,
                        beast::bind_front_handler(&Session::onClose, shared_from_this()));
        return;
    }
    hub_.debug(name() + " opened from " + peer_);
    doRead();
}

void Session::doRead()
{
    ws_.async_read(buffer_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
}

void Session::onRead(beast::error_code ec, std::size_t)
{
    if (ec) {
        if (ec == websocket::error::closed)
            end("closed by peer (" + std::to_string(ws_.reason().code) + ")");
        else if (closing_)
            end("closed by the server");
        else
            end(ec.message());
        return;
    }
    if (ws_.got_text()) {
        const std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        hub_.receive(connection_, text);
    } else {
        hub_.debug(name() + ": ignored binary message of " + std::to_string(buffer_.size()) + " bytes");
        buffer_.consume(buffer_.size());
    }
    doRead();
}

void Session::send(std::shared_ptr<const std::string> text)
{
    net::post(ws_.get_executor(), beast::bind_front_handler(&Session::onSend, shared_from_this(), std::move(text)));
}

void Session::onSend(std::shared_ptr<const std::string> text)
{
    if (ended_ || closing_)
        return;
    // The queue takes at least one message, however large, so a big answer is
    // never refused to a reader that keeps up.
    if (!queue_.empty() && queuedBytes_ + text->size() > hub_.queueLimit()) {
        abort("outgoing queue over " + std::to_string(hub_.queueLimit()) + " bytes, peer too slow");
        return;
    }
    queuedBytes_ += text->size();
    queue_.push_back(std::move(text));
    if (!writing_)
        doWrite();
}

void Session::doWrite()
{
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    beast::bind_front_handler(&Session::onWrite, shared_from_this()));
}

void Session::onWrite(beast::error_code ec, std::size_t)
{
    writing_ = false;
    if (ec) {
        abort("write failed: " + ec.message());
        return;
    }
    queuedBytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (closing_)
        doClose();
    else if (!queue_.empty())
        doWrite();
}

void Session::shutdown()
{
    net::post(ws_.get_executor(), beast::bind_front_handler(&Session::onShutdown, shared_from_this()));
}

void Session::onShutdown()
{
    if (ended_ || closing_)
        return;
    closing_ = true;
    // Only the frame being written is finished; the rest is dropped.
    dropQueued();
    if (!writing_)
        doClose();
}

void Session::doClose()
{
    ws_.async_close(websocket::close_code::going_away,
                    beast::bind_front_handler(&Session::onClose, shared_from_this()));
}

void Session::onClose(beast::error_code ec)
{
    // The pending read completes once the close handshake is over (or failed)
    // and ends the session; only a failure needs a word here.
    if (ec && ec != net::error::operation_aborted)
        hub_.debug(name() + ": close failed: " + ec.message());
}

void Session::abort(const std::string &why)
{
    if (ended_)
        return;
    // A stalled peer may never take a close frame: reset the connection so its
    // unsent data is freed at once. The pending read then fails and ends us.
    beast::error_code ignored;
    tcp::socket &socket = beast::get_lowest_layer(ws_).socket();
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    end(why);
}

void Session::end(const std::string &why)
{
    if (ended_)
        return;
    ended_ = true;
    dropQueued();
    hub_.debug(name() + " ended: " + why);
    hub_.remove(connection_);
}

void Session::dropQueued()
{
    // The frame being written stays alive until its write completes.
    const std::size_t keep = writing_ ? 1 : 0;
    while (queue_.size() > keep) {
        queuedBytes_ -= queue_.back()->size();
        queue_.pop_back();
    }
}

std::string Session::name() const
{
    return "conn " + std::to_string(connection_);
}
