#include "connection.h"

#include "iothread.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {
constexpr std::size_t kKeepBuffer = 1024 * 1024;   // read buffer kept between messages
}

Connection::Connection(net::io_context &ioc, WebSocketDataCallback onData,
                       WebSocketCloseCallback onClose)
    : strand_(net::make_strand(ioc)),
      resolver_(strand_),
      ws_(strand_),
      stepTimer_(strand_),
      writeTimer_(strand_),
      closeTimer_(strand_),
      onData_(onData),
      onClose_(onClose),
      limits_(Timeouts::current())
{
}

bool Connection::open(const std::string &host, unsigned short port, const std::string &target)
{
    std::future<bool> opened = opened_.get_future();
    std::string hostHeader = host.find(':') != std::string::npos
            ? "[" + host + "]:" + std::to_string(port)
            : host + ":" + std::to_string(port);
    net::post(strand_, [self = shared_from_this(), host, port, target, hostHeader] {
        self->hostHeader_ = hostHeader;
        self->target_ = target;
        self->doResolve(host, std::to_string(port));
    });
    if (opened.wait_for(limits_.openBound) != std::future_status::ready) {
        net::post(strand_, [self = shared_from_this()] { self->failOpen(); });
        return false;
    }
    return opened.get();
}

void Connection::armStepTimer()
{
    stepTimer_.expires_after(limits_.step);
    stepTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->failOpen();
    });
}

void Connection::failOpen()
{
    if (openDone_)
        return;
    openDone_ = true;
    ended_ = true;
    stepTimer_.cancel();
    resolver_.cancel();
    closeSocket();
    opened_.set_value(false);
}

void Connection::doResolve(const std::string &host, const std::string &port)
{
    armStepTimer();
    resolver_.async_resolve(host, port,
                            beast::bind_front_handler(&Connection::onResolve, shared_from_this()));
}

void Connection::onResolve(beast::error_code ec, tcp::resolver::results_type results)
{
    if (openDone_)
        return;
    if (ec || results.empty())
        return failOpen();
    armStepTimer();
    beast::get_lowest_layer(ws_).async_connect(
            results, beast::bind_front_handler(&Connection::onConnect, shared_from_this()));
}

void Connection::onConnect(beast::error_code ec, tcp::endpoint)
{
    if (openDone_)
        return;
    if (ec)
        return failOpen();
    armStepTimer();
    // Chat messages are small and interactive: no Nagle delay.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    // The websocket layer keeps its own time limits from here on.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout limits;
    limits.handshake_timeout = limits_.close;
    limits.idle_timeout = limits_.idle;
    limits.keep_alive_pings = true;
    ws_.set_option(limits);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type &req) {
        req.set(beast::http::field::user_agent, "libwebsocket");
    }));
    ws_.read_message_max(kMaxMessage);
    // One frame per message; the write buffer only bounds each masking step.
    ws_.auto_fragment(false);
    ws_.async_handshake(hostHeader_, target_,
                        beast::bind_front_handler(&Connection::onHandshake, shared_from_this()));
}

void Connection::onHandshake(beast::error_code ec)
{
    if (openDone_)
        return;
    if (ec)
        return failOpen();
    stepTimer_.cancel();
    // A close started by the peer is answered inside the read; bound it
    // from the moment its close frame arrives.
    std::weak_ptr<Connection> weak = shared_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::close)
            return;
        if (auto self = weak.lock()) {
            self->accepting_ = false;
            self->armCloseGuard();
        }
    });
    openDone_ = true;
    accepting_ = true;
    opened_.set_value(true);
}

void Connection::start(int fd, std::function<void(int)> onEnded)
{
    net::post(strand_, [self = shared_from_this(), fd, onEnded = std::move(onEnded)]() mutable {
        self->fd_ = fd;
        self->onEnded_ = std::move(onEnded);
        self->started_ = true;
        if (self->ended_)
            return self->report();
        self->doRead();
    });
}

void Connection::doRead()
{
    ws_.async_read(buffer_, beast::bind_front_handler(&Connection::onRead, shared_from_this()));
}

void Connection::onRead(beast::error_code ec, std::size_t)
{
    if (ended_)
        return;
    if (ec) {
        // After our own close frame the close operation finishes the job.
        if (closing_ && ec == net::error::operation_aborted)
            return;
        return finish();
    }
    const auto kind = ws_.got_text() ? WS_KIND_TEXT : WS_KIND_BINARY;
    const auto bytes = buffer_.data();
    char empty[1] = {0};
    char *data = bytes.size() ? static_cast<char *>(const_cast<void *>(bytes.data())) : empty;
    if (onData_ && !IoThread::instance().shuttingDown()) {
        try {
            onData_(fd_, kind, data, static_cast<unsigned int>(bytes.size()));
        } catch (...) {
        }
    }
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeepBuffer)
        buffer_.shrink_to_fit();
    if (!ended_)
        doRead();
}

int Connection::send(std::shared_ptr<Connection> self, WebsocketData_Type kind,
                     const char *data, std::size_t len)
{
    Connection &c = *self;
    int refused = 0;
    if (!c.accepting_)
        refused = WS_SEND_CLOSED;
    else if (c.queuedMessages_.fetch_add(1) >= kMaxQueuedMessages) {
        c.queuedMessages_.fetch_sub(1);
        refused = WS_SEND_QUEUE_FULL;
    } else if (c.queuedBytes_.fetch_add(len) + len > kMaxQueuedBytes) {
        c.release(len);
        refused = WS_SEND_QUEUE_FULL;
    } else if (kind == WS_KIND_CLOSE && c.accepting_.exchange(false) == false) {
        c.release(len);
        refused = WS_SEND_CLOSED;
    }
    if (refused) {
        dispose(std::move(self));
        return refused;
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(c.inboxMutex_);
        c.inbox_.push_back(Outgoing{kind, std::string(data, len)});
        post = !c.drainPosted_;
        c.drainPosted_ = true;
    }
    if (post) {
        auto strand = c.strand_;
        net::post(strand, [self = std::move(self)] { self->drainInbox(); });
    }
    return static_cast<int>(len);
}

void Connection::drainInbox()
{
    std::vector<Outgoing> batch;
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        batch.swap(inbox_);
        drainPosted_ = false;
    }
    for (auto &message : batch)
        enqueue(std::move(message));
}

void Connection::dispose(std::shared_ptr<Connection> self)
{
    if (!self)
        return;
    auto strand = self->strand_;
    net::post(strand, [self = std::move(self)] {});
}

void Connection::release(std::size_t bytes)
{
    queuedBytes_.fetch_sub(bytes);
    queuedMessages_.fetch_sub(1);
}

void Connection::requestClose()
{
    if (closeRequested_.exchange(true))
        return;
    const bool wasAccepting = accepting_.exchange(false);
    net::post(strand_, [self = shared_from_this(), wasAccepting] {
        if (self->ended_)
            return;
        self->armCloseGuard();
        // A close already queued by the caller ends the connection by itself.
        if (wasAccepting) {
            self->queuedMessages_.fetch_add(1);
            self->enqueue(Outgoing{WS_KIND_CLOSE, std::string()});
        }
    });
}

bool Connection::waitEnded()
{
    std::unique_lock<std::mutex> lock(endMutex_);
    return endCv_.wait_for(lock, limits_.closeWait, [this] { return endReported_; });
}

void Connection::enqueue(Outgoing message)
{
    if (ended_ || closing_) {
        release(message.payload.size());
        return;
    }
    queue_.push_back(std::move(message));
    if (!writing_)
        writeNext();
}

void Connection::writeNext()
{
    if (ended_ || queue_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    Outgoing &message = queue_.front();
    if (message.kind == WS_KIND_CLOSE) {
        std::string reason = std::move(message.payload);
        release(reason.size());
        queue_.pop_front();
        return startClose(reason);
    }
    // One timer watches a whole run of writes; re-arming it per message
    // would cost more than the write of a small one.
    writeStarted_ = std::chrono::steady_clock::now();
    if (!writeTimerArmed_)
        armWriteTimer(limits_.write);
    auto handler = beast::bind_front_handler(&Connection::onWrite, shared_from_this());
    switch (message.kind) {
    case WS_KIND_PING:
        ws_.async_ping(websocket::ping_data(message.payload.data(), message.payload.size()),
                       std::move(handler));
        break;
    case WS_KIND_PONG:
        ws_.async_pong(websocket::ping_data(message.payload.data(), message.payload.size()),
                       std::move(handler));
        break;
    default:
        ws_.text(message.kind == WS_KIND_TEXT);
        ws_.async_write(net::buffer(message.payload),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->onWrite(ec);
                        });
        break;
    }
}

void Connection::armWriteTimer(std::chrono::steady_clock::duration limit)
{
    writeTimerArmed_ = true;
    writeTimer_.expires_after(limit);
    writeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        self->writeTimerArmed_ = false;
        if (ec || self->ended_ || !self->writing_)
            return;
        const auto spent = std::chrono::steady_clock::now() - self->writeStarted_;
        // A write that makes no end in time means a peer that stopped reading.
        if (spent >= self->limits_.write)
            return self->finish();
        self->armWriteTimer(self->limits_.write - spent);
    });
}

void Connection::onWrite(beast::error_code ec)
{
    if (ended_)
        return;
    if (!queue_.empty()) {
        release(queue_.front().payload.size());
        queue_.pop_front();
    }
    if (ec)
        return finish();
    writeNext();
}

void Connection::startClose(const std::string &reason)
{
    closing_ = true;
    accepting_ = false;
    armCloseGuard();
    // Nothing queued after a close is sent.
    while (!queue_.empty()) {
        release(queue_.front().payload.size());
        queue_.pop_front();
    }
    websocket::close_reason why(websocket::close_code::normal);
    why.reason.assign(reason.data(), std::min(reason.size(), why.reason.max_size()));
    ws_.async_close(why, [self = shared_from_this()](beast::error_code) { self->finish(); });
}

void Connection::armCloseGuard()
{
    if (closeGuardArmed_ || ended_)
        return;
    closeGuardArmed_ = true;
    closeTimer_.expires_after(limits_.close);
    closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->finish();
    });
}

void Connection::closeSocket()
{
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void Connection::finish()
{
    if (ended_)
        return;
    ended_ = true;
    accepting_ = false;
    stepTimer_.cancel();
    writeTimer_.cancel();
    closeTimer_.cancel();
    closeSocket();
    while (!queue_.empty()) {
        release(queue_.front().payload.size());
        queue_.pop_front();
    }
    if (started_)
        report();
}

void Connection::report()
{
    if (onEnded_) {
        try {
            onEnded_(fd_);
        } catch (...) {
        }
    }
    if (onClose_ && !IoThread::instance().shuttingDown()) {
        try {
            onClose_(fd_);
        } catch (...) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(endMutex_);
        endReported_ = true;
    }
    endCv_.notify_all();
}
