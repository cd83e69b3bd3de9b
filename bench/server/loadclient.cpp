/*
 * Drives one simulated chat user through connect, WebSocket handshake and join, then keeps one
 * read and at most one write outstanding on the stream's strand. Reads come in pieces of up to
 * READ_PIECE bytes into buffer_, and take sorts each message by its first "stype" value, counting
 * chats, greetings, user lists and room members into the public atomics that other threads poll.
 * Outgoing texts are posted to the strand by send, queued in queue_ and written one at a time by
 * doWrite and onWrite in call order. close is posted as well, so the socket is also closed on the
 * strand.
 */
#include "loadclient.h"

#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Read at most this much of a message at a time.
constexpr std::size_t READ_PIECE = 32 * 1024;
constexpr int RECEIVE_WINDOW = 64 * 1024;
// A user's number with its key fits in this many bytes.
constexpr std::size_t KEY_SPAN = 32;

} // namespace

LoadClient::LoadClient(net::io_context &ioc, std::size_t maxFd)
    : ws_(net::make_strand(ioc))
    , seen_(maxFd + 1, false)
{
}

void LoadClient::start(const tcp::endpoint &server, const std::string &nickname, bool askForUsers)
{
    nickname_ = nickname;
    askForUsers_ = askForUsers;
    // A user across a network has a window's worth in flight, not the
    // megabytes a loopback socket would take: thousands of those would put the
    // kernel's TCP memory under pressure and drop packets.
    tcp::socket &socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code ec;
    // The socket is opened before connecting so the buffer size is set before the connection
    // exists; an error is left in ec and the connect goes ahead anyway.
    socket.open(server.protocol(), ec);
    if (!ec)
        socket.set_option(net::socket_base::receive_buffer_size(RECEIVE_WINDOW), ec);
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
    // Lets a whole user list for thousands of users count as one message.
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
    // onSend is called directly rather than through send because this handler already runs on the
    // strand.
    doRead();
    // Joined once the greeting that follows the join comes back.
    onSend("{\"stype\":\"join\",\"message\":\"" + nickname_ + "\"}");
    onSend("{\"stype\":\"hi~\"}");
    if (askForUsers_)
        onSend("{\"stype\":\"getusers\"}");
}

void LoadClient::doRead()
{
    ws_.async_read_some(buffer_, READ_PIECE, beast::bind_front_handler(&LoadClient::onRead, shared_from_this()));
}

void LoadClient::onRead(beast::error_code ec, std::size_t)
{
    if (ec) {
        open = false;
        return;
    }
    // kind_ persists across pieces, so only the first piece that holds the full "stype" value
    // decides the message's kind.
    take(ws_.is_message_done());
    doRead();
}

void LoadClient::take(bool done)
{
    const std::string_view text(static_cast<const char *>(buffer_.data().data()), buffer_.size());
    if (kind_ == Kind::Unknown) {
        static const std::string_view key = "\"stype\":\"";
        const std::size_t at = text.find(key);
        // The closing quote is required too, so a value cut off at the end of a piece is not taken
        // as a shorter kind.
        if (at == std::string_view::npos || text.find('"', at + key.size()) == std::string_view::npos) {
            if (!done) {
                // Object keys come sorted, so a chat text names its kind after
                // its words: keep looking, holding only a tail the key may start in.
                if (text.size() > KEY_SPAN)
                    buffer_.consume(text.size() - KEY_SPAN);
                return;
            }
            kind_ = Kind::Other;
        } else {
            const std::size_t from = at + key.size();
            const std::string_view kind = text.substr(from, text.find('"', from) - from);
            if (kind == "message" || kind == "roommsg") {
                kind_ = Kind::Chat;
                ++chats;
            } else if (kind == "roomMembers" || kind == "roomjoin") {
                kind_ = Kind::RoomUsers;
            } else if (kind == "Hi~") {
                kind_ = Kind::Greeting;
                greeted = true;
            } else if (kind == "newjoin" || kind == "onlineClients") {
                kind_ = Kind::Users;
                if (kind == "onlineClients")
                    ++lists;
            } else {
                kind_ = Kind::Other;
            }
        }
    }
    // Keys that start this far in are complete; the rest waits for more bytes.
    const std::size_t scanned = done ? text.size() : text.size() > KEY_SPAN ? text.size() - KEY_SPAN : 0;
    if (kind_ == Kind::Users) {
        static const std::string_view key = "\"fd\":";
        std::size_t fresh = 0;
        for (std::size_t at = text.find(key); at < scanned; at = text.find(key, at + 1)) {
            std::size_t fd = 0;
            // Digit parsing stops once fd reaches seen_.size(), and the check below then drops it;
            // "fd":42, yields 42.
            for (std::size_t i = at + key.size(); i < text.size() && text[i] >= '0' && text[i] <= '9' && fd < seen_.size(); ++i)
                fd = fd * 10 + static_cast<std::size_t>(text[i] - '0');
            // seen_ makes the same fd, repeated across newjoin and onlineClients messages, count
            // only once in known.
            if (fd < seen_.size() && !seen_[fd]) {
                seen_[fd] = true;
                ++fresh;
            }
        }
        known += fresh;
    } else if (kind_ == Kind::RoomUsers) {
        static const std::string_view key = "\"fd\":";
        std::size_t count = 0;
        // Unlike Users, every occurrence counts, with no check for repeats.
        for (std::size_t at = text.find(key); at < scanned; at = text.find(key, at + 1))
            ++count;
        roomKnown += count;
    }
    buffer_.consume(scanned);
    if (done) {
        buffer_.consume(buffer_.size());
        kind_ = Kind::Unknown;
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
    // queue_.front() stays valid until onWrite pops it, because push_back on a deque keeps
    // references to existing elements.
    ws_.async_write(net::buffer(queue_.front()), beast::bind_front_handler(&LoadClient::onWrite, shared_from_this()));
}

void LoadClient::onWrite(beast::error_code ec, std::size_t)
{
    writing_ = false;
    // After an error the queue is not drained and no further write starts.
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
