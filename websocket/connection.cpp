#include "connection.h"

#include "iothread.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {
constexpr std::size_t kKeepBuffer = 1024 * 1024; // read buffer kept between messages

unsigned char opcodeOf(WebsocketData_Type kind)
{
    switch (kind) {
    case WS_KIND_TEXT:
        return 0x1;
    case WS_KIND_PING:
        return 0x9;
    case WS_KIND_PONG:
        return 0xa;
    default:
        return 0x2;
    }
}
} // namespace

Connection::Connection(net::io_context &ioc, WebSocketDataCallback onData,
                       WebSocketCloseCallback onClose)
    : executor_(ioc.get_executor()),
      resolver_(executor_),
      ws_(executor_, kMaxQueuedBytes, kMaxQueuedMessages),
      stepTimer_(executor_),
      writeTimer_(executor_),
      closeTimer_(executor_),
      keepAliveTimer_(executor_),
      onData_(onData),
      onClose_(onClose),
      limits_(Timeouts::current())
{
}

bool Connection::open(const std::string &host, unsigned short port, const std::string &target)
{
    std::future<bool> opened = opened_.get_future();
    std::weak_ptr<Connection> weak = shared_from_this();
    writer().setOwner(
            weak,
            [weak] {
                if (auto self = weak.lock())
                    self->onFlushStart();
            },
            [weak] {
                if (auto self = weak.lock())
                    self->finish();
            });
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
    if (!opening())
        return;
    state_ = State::Ended;
    stepTimer_.cancel();
    resolver_.cancel();
    ws_.next_layer().close();
    opened_.set_value(false);
}

void Connection::onResolve(beast::error_code ec, tcp::resolver::results_type results)
{
    if (state_ != State::Resolving)
        return;
    if (ec || results.empty())
        return failOpen();
    state_ = State::Connecting;
    armStepTimer();
    net::async_connect(ws_.next_layer().socket(), results,
                       beast::bind_front_handler(&Connection::onConnect, shared_from_this()));
}

void Connection::onConnect(beast::error_code ec, tcp::endpoint)
{
    if (state_ != State::Connecting)
        return;
    if (ec)
        return failOpen();
    state_ = State::Handshaking;
    armStepTimer();
    // Chat messages are small and interactive: no Nagle delay.
    beast::error_code ignored;
    ws_.next_layer().socket().set_option(tcp::no_delay(true), ignored);
    // Our own timers bound every step; the stream's would re-arm a timer on
    // every read, which costs a system call per message.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type &req) {
        req.set(beast::http::field::user_agent, "libwebsocket");
    }));
    ws_.read_message_max(kMaxMessage);
    ws_.async_handshake(hostHeader_, target_,
                        beast::bind_front_handler(&Connection::onHandshake, shared_from_this()));
}

void Connection::onHandshake(beast::error_code ec)
{
    if (state_ != State::Handshaking)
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
            self->writer().stopData();
            self->armCloseGuard();
        }
    });
    state_ = State::Open;
    writer().startData();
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
    ws_.async_read(buffer_, beast::bind_front_handler(&Connection::onRead, shared_from_this()));
}

void Connection::onRead(beast::error_code ec, std::size_t)
{
    if (state_ == State::Ended)
        return;
    if (ec) {
        // After our own close frame the close operation finishes the job.
        if (state_ == State::Closing && ec == net::error::operation_aborted)
            return;
        return finish();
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
    if (kind != WS_KIND_CLOSE)
        return writer().sendMessage(opcodeOf(kind), data, len);
    // The close frame follows every message already accepted.
    if (!writer().stopData())
        return WS_SEND_CLOSED;
    net::post(executor_, [self = shared_from_this(), reason = std::string(data, len)] {
        self->startClose(reason);
    });
    return static_cast<int>(len);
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
    const bool wasAccepting = writer().stopData();
    net::post(executor_, [self = shared_from_this(), wasAccepting] {
        if (self->state_ == State::Ended)
            return;
        self->armCloseGuard();
        // A close already sent by the caller ends the connection by itself.
        if (wasAccepting)
            self->startClose(std::string());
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
        const std::uint64_t seen = self->ws_.next_layer().bytesRead();
        if (seen != self->bytesSeen_) {
            self->bytesSeen_ = seen;
            self->pinged_ = false;
        } else if (self->pinged_) {
            return self->finish();
        } else {
            self->pinged_ = true;
            self->ws_.async_ping({}, [self](beast::error_code) {});
        }
        self->armKeepAlive();
    });
}

void Connection::onFlushStart()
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
        const auto busy = self->writer().busyFor();
        if (busy == std::chrono::steady_clock::duration::zero())
            return;
        // A write that makes no end in time means a peer that stopped reading.
        if (busy >= self->limits_.write)
            return self->finish();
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
    ws_.async_close(why, [self = shared_from_this()](beast::error_code) { self->finish(); });
}

void Connection::armCloseGuard()
{
    if (closeGuardArmed_ || state_ == State::Ended)
        return;
    closeGuardArmed_ = true;
    closeTimer_.expires_after(limits_.close);
    closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->finish();
    });
}

void Connection::finish()
{
    if (state_ == State::Ended)
        return;
    state_ = State::Ended;
    stepTimer_.cancel();
    writeTimer_.cancel();
    closeTimer_.cancel();
    keepAliveTimer_.cancel();
    ws_.next_layer().close();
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
