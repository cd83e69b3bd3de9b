#include "connection.h"

#include "iothread.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cstdlib>
#include <cstring>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {
constexpr std::size_t kKeepBuffer = 1024 * 1024; // buffers kept between messages
// Beast masks a message through a buffer of this size.
constexpr std::size_t kMaskBuffer = 64 * 1024;
// Set to 1 to offer permessage-deflate to the server.
constexpr const char *kDeflateVariable = "LIBWEBSOCKET_DEFLATE";

bool deflateWanted()
{
    const char *value = std::getenv(kDeflateVariable);
    return value && std::strcmp(value, "1") == 0;
}

// The code the stream sent when it failed the connection over `ec`.
std::uint16_t closeCodeFor(beast::error_code ec)
{
    if (ec.category() != make_error_code(websocket::error::closed).category())
        return websocket::close_code::abnormal;
    if (ec == websocket::error::bad_frame_payload)
        return websocket::close_code::bad_payload;
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
        return websocket::close_code::too_big;
    return websocket::close_code::protocol_error;
}
} // namespace

Connection::Connection(net::io_context &ioc, WebSocketDataCallback onData,
                       WebSocketCloseCallback onClose)
    : executor_(ioc.get_executor()),
      resolver_(executor_),
      ws_(executor_),
      stepTimer_(executor_),
      writeTimer_(executor_),
      closeTimer_(executor_),
      keepAliveTimer_(executor_),
      lingerTimer_(executor_),
      readTurn_(executor_),
      queue_(kMaxQueuedBytes, kMaxQueuedMessages),
      onData_(onData),
      onClose_(onClose),
      limits_(Timeouts::current())
{
}

bool Connection::open(const std::string &host, unsigned short port, const std::string &target,
                      bool tls, std::string *why)
{
    if (tls && !wire().useTls(host)) {
        if (why)
            *why = "tls: no trust store";
        return false;
    }
    std::future<bool> opened = opened_.get_future();
    std::weak_ptr<Connection> weak = shared_from_this();
    CorkStream::Events events;
    events.writeStarted = [weak] {
        if (auto self = weak.lock())
            self->onWriteStarted();
    };
    events.roomFreed = [weak] {
        auto self = weak.lock();
        if (self && self->waitingForRoom_)
            self->drain();
    };
    events.failed = [weak] {
        if (auto self = weak.lock())
            self->finish(End::Cut);
    };
    wire().setEvents(weak, std::move(events));
    hostHeader_ = host.find(':') != std::string::npos
            ? "[" + host + "]:" + std::to_string(port)
            : host + ":" + std::to_string(port);
    target_ = target;
    net::post(executor_, [self = shared_from_this(), host, port] {
        self->armStepTimer();
        self->resolver_.async_resolve(host, std::to_string(port),
                                      beast::bind_front_handler(&Connection::onResolve, self));
    });
    if (opened.wait_for(limits_.openBound) != std::future_status::ready) {
        net::post(executor_, [self = shared_from_this()] { self->failOpen(); });
        if (why)
            *why = "timed out";
        return false;
    }
    const bool open = opened.get();
    if (!open && why)
        *why = openError_;
    return open;
}

void Connection::armStepTimer()
{
    stepTimer_.expires_after(limits_.step);
    stepTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->failOpen();
    });
}

void Connection::failOpen(const char *step, beast::error_code ec)
{
    if (!opening())
        return;
    openError_ = ec ? std::string(step) + ": " + ec.message() : std::string(step);
    state_ = State::Ended;
    stepTimer_.cancel();
    resolver_.cancel();
    wire().close();
    opened_.set_value(false);
}

void Connection::onResolve(beast::error_code ec, tcp::resolver::results_type results)
{
    if (state_ != State::Resolving)
        return;
    if (ec || results.empty())
        return failOpen("resolve", ec);
    state_ = State::Connecting;
    armStepTimer();
    net::async_connect(wire().socket(), results,
                       beast::bind_front_handler(&Connection::onConnect, shared_from_this()));
}

void Connection::onConnect(beast::error_code ec, tcp::endpoint)
{
    if (state_ != State::Connecting)
        return;
    if (ec)
        return failOpen("connect", ec);
    state_ = State::Handshaking;
    armStepTimer();
    // Chat messages are small and interactive: no Nagle delay.
    beast::error_code ignored;
    wire().socket().set_option(tcp::no_delay(true), ignored);
    // Our own timers bound every step; the stream's would re-arm a timer on
    // every read, which costs a system call per message.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type &req) {
        req.set(beast::http::field::user_agent, "libwebsocket");
    }));
    ws_.read_message_max(kMaxMessage);
    // One frame per message, masked through one buffer of this size.
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(kMaskBuffer);
    if (deflateWanted()) {
        websocket::permessage_deflate deflate;
        deflate.client_enable = true;
        ws_.set_option(deflate);
    }
    if (wire().secure())
        return wire().async_tls_handshake(
                beast::bind_front_handler(&Connection::onTlsHandshake, shared_from_this()));
    startHandshake();
}

void Connection::onTlsHandshake(beast::error_code ec)
{
    if (state_ != State::Handshaking)
        return;
    // A certificate that fails verification fails the open: no plain fallback.
    if (ec)
        return failOpen("tls", ec);
    armStepTimer();
    startHandshake();
}

void Connection::startHandshake()
{
    ws_.async_handshake(hostHeader_, target_,
                        beast::bind_front_handler(&Connection::onHandshake, shared_from_this()));
}

void Connection::onHandshake(beast::error_code ec)
{
    if (state_ != State::Handshaking)
        return;
    if (ec)
        return failOpen("handshake", ec);
    stepTimer_.cancel();
    // A close started by the peer is answered inside the read; bound it
    // from the moment its close frame arrives.
    std::weak_ptr<Connection> weak = shared_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::close)
            return;
        if (auto self = weak.lock())
            self->onPeerClose();
    });
    state_ = State::Open;
    queue_.open();
    armKeepAlive();
    opened_.set_value(true);
}

void Connection::start(int fd, std::function<void(int)> onEnded)
{
    net::post(executor_, [self = shared_from_this(), fd, onEnded = std::move(onEnded)]() mutable {
        self->fd_ = fd;
        self->onEnded_ = std::move(onEnded);
        self->started_ = true;
        if (self->state_ == State::Ended)
            return self->report();
        self->doRead();
    });
}

void Connection::doRead()
{
    ws_.async_read(buffer_, net::bind_executor(readTurn_.executor(),
                                               beast::bind_front_handler(&Connection::onRead,
                                                                         shared_from_this())));
}

void Connection::onRead(beast::error_code ec, std::size_t)
{
    const int handlers = readTurn_.run([this, ec] { deliver(ec); });
    if (handlers > 0)
        IoThread::instance().noteRead(static_cast<std::size_t>(handlers));
}

void Connection::deliver(beast::error_code ec)
{
    if (state_ == State::Ended)
        return;
    if (ec) {
        // After our own close frame the close operation finishes the job.
        if (state_ == State::Closing && ec == net::error::operation_aborted)
            return;
        noteEnd(ec);
        return finish(End::Graceful);
    }
    const auto kind = ws_.got_text() ? WS_KIND_TEXT : WS_KIND_BINARY;
    const auto bytes = buffer_.data();
    char empty[1] = {0};
    char *data = bytes.size() ? static_cast<char *>(bytes.data()) : empty;
    if (onData_ && !IoThread::instance().shuttingDown()) {
        try {
            onData_(fd_, kind, data, static_cast<unsigned int>(bytes.size()));
        } catch (...) {
        }
    }
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeepBuffer)
        buffer_.shrink_to_fit();
    if (state_ != State::Ended)
        doRead();
}

int Connection::send(WebsocketData_Type kind, const char *data, std::size_t len)
{
    switch (queue_.push(kind, data, len)) {
    case OutboundQueue::Pushed::Closed:
        return WS_SEND_CLOSED;
    case OutboundQueue::Pushed::Full:
        return WS_SEND_QUEUE_FULL;
    case OutboundQueue::Pushed::QueuedFirst:
        wake();
        break;
    case OutboundQueue::Pushed::Queued:
        break;
    }
    return static_cast<int>(len);
}

void Connection::wake()
{
    net::post(executor_, [self = shared_from_this()] { self->drain(); });
}

void Connection::drain()
{
    // Written here, on the io thread, in the order of the calls; the layer
    // below gathers them and writes once per turn of this thread.
    std::size_t bytes = 0;
    std::size_t messages = 0;
    waitingForRoom_ = false;
    wire().cork();
    for (;;) {
        while (takenAt_ < taken_.size()) {
            // Nothing may follow a close frame, whoever sent it.
            if (state_ != State::Open) {
                takenAt_ = taken_.size();
                break;
            }
            if (!wire().hasRoom()) {
                queue_.release(bytes, messages);
                IoThread::instance().noteWritten(messages);
                waitingForRoom_ = true; // resumed once the write under way has ended
                return wire().uncork();
            }
            const OutboundQueue::Record record = OutboundQueue::next(taken_, takenAt_);
            bytes += record.size;
            ++messages;
            if (!write(record)) {
                queue_.release(bytes, messages);
                wire().uncork();
                return finish(End::Cut);
            }
        }
        taken_.clear();
        takenAt_ = 0;
        if (taken_.capacity() > kKeepBuffer)
            std::string().swap(taken_);
        if (!queue_.take(taken_))
            break;
    }
    if (messages) {
        queue_.release(bytes, messages);
        IoThread::instance().noteWritten(messages);
    }
    // Nothing more is waiting: a lone message leaves now, not after the
    // handlers already queued on this thread.
    wire().uncork();
}

bool Connection::write(const OutboundQueue::Record &record)
try {
    beast::error_code ec;
    const auto payload = net::buffer(record.data, record.size);
    switch (record.kind) {
    case WS_KIND_TEXT:
    case WS_KIND_BINARY:
        ws_.text(record.kind == WS_KIND_TEXT);
        ws_.write(payload, ec);
        break;
    case WS_KIND_PING:
    case WS_KIND_PONG: {
        const websocket::ping_data bytes(record.data, record.size);
        if (record.kind == WS_KIND_PING)
            ws_.ping(bytes, ec);
        else
            ws_.pong(bytes, ec);
        break;
    }
    case WS_KIND_CLOSE:
        startClose(std::string(record.data, record.size));
        break;
    }
    return !ec;
} catch (const std::exception &) {
    return false; // no masking key: nothing can be written
}

void Connection::onPeerClose()
{
    // Sends are refused from now on and what is still queued is dropped: the
    // stream answers the close at once, and nothing may follow that.
    queue_.stop();
    armCloseGuard();
    if (state_ != State::Open)
        return;
    state_ = State::Closing;
    // Codes that no version of the protocol defines are a protocol error,
    // not something to echo. Closing here, before the stream answers,
    // makes our close frame the answer.
    if (ws_.reason().code >= 5000) {
        endCode_ = websocket::close_code::protocol_error;
        endCodeKnown_ = true;
        ws_.async_close(websocket::close_code::protocol_error,
                        [self = shared_from_this()](beast::error_code) {
                            self->finish(End::Graceful);
                        });
    }
}

void Connection::dispose(std::shared_ptr<Connection> self)
{
    if (!self)
        return;
    auto executor = self->executor_;
    net::post(executor, [self = std::move(self)] {});
}

void Connection::requestClose()
{
    if (closeRequested_.exchange(true))
        return;
    // Queued behind every message already accepted; a close the caller has
    // already sent ends the connection by itself.
    if (queue_.push(WS_KIND_CLOSE, nullptr, 0) == OutboundQueue::Pushed::QueuedFirst)
        wake();
    net::post(executor_, [self = shared_from_this()] {
        if (self->state_ != State::Ended)
            self->armCloseGuard();
    });
}

bool Connection::waitEnded()
{
    std::unique_lock<std::mutex> lock(endMutex_);
    return endCv_.wait_for(lock, limits_.closeWait, [this] { return endReported_; });
}

void Connection::armKeepAlive()
{
    // Ticks at half the idle limit: a silent peer is pinged on the first
    // quiet tick and dropped on the second.
    keepAliveTimer_.expires_after(limits_.idle / 2);
    keepAliveTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->state_ == State::Ended)
            return;
        const std::uint64_t seen = self->wire().bytesRead();
        if (seen != self->bytesSeen_) {
            self->bytesSeen_ = seen;
            self->pinged_ = false;
        } else if (self->pinged_) {
            return self->finish(End::Cut);
        } else if (self->state_ == State::Open) {
            self->pinged_ = true;
            beast::error_code ignored;
            self->ws_.ping({}, ignored);
        }
        self->armKeepAlive();
    });
}

void Connection::onWriteStarted()
{
    // One timer watches a whole run of writes; re-arming it per write
    // would cost more than the write of a small message.
    if (!writeTimerArmed_ && state_ != State::Ended)
        armWriteTimer(limits_.write);
}

void Connection::armWriteTimer(std::chrono::steady_clock::duration limit)
{
    writeTimerArmed_ = true;
    writeTimer_.expires_after(limit);
    writeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        self->writeTimerArmed_ = false;
        if (ec || self->state_ == State::Ended)
            return;
        const auto busy = self->wire().busyFor();
        if (busy == std::chrono::steady_clock::duration::zero())
            return;
        // A write that makes no end in time means a peer that stopped reading.
        if (busy >= self->limits_.write)
            return self->finish(End::Cut);
        self->armWriteTimer(self->limits_.write - busy);
    });
}

void Connection::startClose(const std::string &reason)
{
    if (state_ != State::Open)
        return;
    state_ = State::Closing;
    armCloseGuard();
    websocket::close_reason why(websocket::close_code::normal);
    why.reason.assign(reason.data(), std::min(reason.size(), why.reason.max_size()));
    ws_.async_close(why, [self = shared_from_this()](beast::error_code ec) {
        self->noteEnd(ec ? ec : beast::error_code(websocket::error::closed));
        self->finish(End::Graceful);
    });
}

void Connection::armCloseGuard()
{
    if (closeGuardArmed_ || state_ == State::Ended)
        return;
    closeGuardArmed_ = true;
    closeTimer_.expires_after(limits_.close);
    closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->finish(End::Cut);
    });
}

void Connection::finish(End how)
{
    if (state_ == State::Ended)
        return;
    state_ = State::Ended;
    queue_.stop();
    stepTimer_.cancel();
    writeTimer_.cancel();
    closeTimer_.cancel();
    keepAliveTimer_.cancel();
    if (how == End::Cut) {
        wire().close();
    } else {
        wire().closeWhenWritten();
        // A peer that takes nothing more is not waited for long.
        if (!wire().closed()) {
            lingerTimer_.expires_after(limits_.close);
            lingerTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
                if (!ec)
                    self->wire().close();
            });
        }
    }
    if (started_)
        report();
}

void Connection::noteEnd(beast::error_code ec)
{
    if (endCodeKnown_)
        return;
    endCodeKnown_ = true;
    if (ec == websocket::error::closed) {
        const websocket::close_reason &why = ws_.reason();
        endCode_ = why.code == websocket::close_code::none
                ? static_cast<std::uint16_t>(websocket::close_code::no_status)
                : static_cast<std::uint16_t>(why.code);
        endReason_.assign(why.reason.data(), why.reason.size());
    } else {
        endCode_ = closeCodeFor(ec);
    }
}

void Connection::report()
{
    // The code (two bytes, most significant first) and reason of the end,
    // as a close frame carries them, just before the close callback.
    std::string why(2, '\0');
    why[0] = static_cast<char>(endCode_ >> 8);
    why[1] = static_cast<char>(endCode_ & 0xff);
    why += endReason_;
    if (onData_ && !IoThread::instance().shuttingDown()) {
        try {
            onData_(fd_, WS_KIND_CLOSE, &why[0], static_cast<unsigned int>(why.size()));
        } catch (...) {
        }
    }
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
