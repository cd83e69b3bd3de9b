/*
 * Wraps the libwebsocket client for the benchmark. The library calls onData and onClose on its own
 * thread, and they reach the object through the static current_, which points at the most recently
 * constructed client. Replies pass to the caller through reply_, hasReply_ and closed_ under
 * mutex_, with arrived_ as the wake-up. The three modes differ in what onData does with each echo.
 */
#include "libclient.h"

#include <chrono>
#include <stdexcept>
#include <thread>

LibClient *LibClient::current_ = nullptr;

LibClient::LibClient(unsigned short port, const std::string &path)
{
    current_ = this;
    fd_ = client_init("127.0.0.1", port, path.c_str(), &LibClient::onData, &LibClient::onClose);
    if (fd_ <= 0)
        throw std::runtime_error("client_init failed");
}

LibClient::~LibClient()
{
    webSocket_close(fd_);
    current_ = nullptr;
}

int LibClient::onData(int fd, WebsocketData_Type kind, char *data, unsigned int len)
{
    LibClient *self = current_;
    if (kind == WS_KIND_CLOSE)
        return 0; // how the connection ended: the close callback follows
    if (self->counting_.load(std::memory_order_relaxed)) {
        // fetch_add returns the old count, so adding 1 gives this echo's number; only the echo
        // that reaches countTarget_ wakes the waiter, for example the fifth when count is 5.
        if (self->counted_.fetch_add(1, std::memory_order_relaxed) + 1 == self->countTarget_) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->hasReply_ = true;
            self->arrived_.notify_one();
        }
        return 0;
    }
    if (StageLog *log = self->log_.load())
        log->mark(StageLog::ReplyIn);
    // Decrements first. With rounds 3, the first two echoes each send the next message from here,
    // and the third falls through to hand its data to the caller. A size mismatch zeroes
    // echoesLeft_, and a failed send leaves it nonzero, so the caller's check then throws.
    if (self->echoMessage_ && --self->echoesLeft_ > 0) {
        if (len != self->echoMessage_->size())
            self->echoesLeft_ = 0;
        else if (webSocket_send(fd, self->echoMessage_->data(), static_cast<int>(len), 1, WS_KIND_TEXT) >= 0)
            return 0;
    }
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->reply_.assign(data, len);
        self->hasReply_ = true;
    }
    self->arrived_.notify_one();
    return 0;
}

int LibClient::onClose(int)
{
    LibClient *self = current_;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->closed_ = true;
    }
    self->arrived_.notify_one();
    return 0;
}

void LibClient::sendAll(const std::string &message)
{
    // A negative return is treated as a full write queue: the send is retried every 50 us until it
    // is accepted, unless the close callback has fired.
    while (webSocket_send(fd_, message.data(), static_cast<int>(message.size()), 1, WS_KIND_TEXT) < 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_)
                throw std::runtime_error("connection closed");
        }
        ++retries_;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void LibClient::waitReply(std::string &into)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a reply that arrived before the wait began, as well as spurious
    // wake-ups.
    arrived_.wait(lock, [this] { return hasReply_ || closed_; });
    if (!hasReply_)
        throw std::runtime_error("connection closed");
    hasReply_ = false;
    into.swap(reply_);
}

void LibClient::roundTrips(const std::string &message, long rounds, StageLog *log)
{
    log_ = log;
    std::string reply;
    for (long i = 0; i < rounds; ++i) {
        if (log)
            log->mark(StageLog::Sent);
        sendAll(message);
        waitReply(reply);
        if (log)
            log->mark(StageLog::CallerHas);
        if (reply.size() != message.size())
            throw std::runtime_error("echo differs");
    }
    log_ = nullptr;
}

void LibClient::roundTripsFromCallback(const std::string &message, long rounds)
{
    echoesLeft_ = rounds;
    echoMessage_ = &message;
    sendAll(message);
    std::string last;
    waitReply(last);
    echoMessage_ = nullptr;
    if (last.size() != message.size() || echoesLeft_ != 0)
        throw std::runtime_error("echo differs");
}

void LibClient::pipelined(const std::vector<std::string> &messages, long count)
{
    counted_ = 0;
    countTarget_ = count;
    counting_ = true;
    for (long i = 0; i < count; ++i)
        sendAll(messages[static_cast<std::size_t>(i) % messages.size()]);
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [this] { return hasReply_ || closed_; });
    counting_ = false;
    if (!hasReply_)
        throw std::runtime_error("connection closed");
    hasReply_ = false;
}

long LibClient::serverBytesReceived()
{
    sendAll("bytes?");
    std::string reply;
    waitReply(reply);
    return std::stol(reply);
}
