/*
 * Frames, masks and writes client messages straight to a TCP socket, from any thread, under one
 * mutex. sendMessage appends a masked frame to pending_, and when no write is under way,
 * sendNowLocked hands the kernel what it takes without blocking. The remainder sets writing_ and
 * posts flush to the io thread, which moves pending_ into inFlight_ for one async_write and chains
 * further flushes from onFlushed. submitted_ and written_ count every byte ever queued and
 * written, so each Completion from sendRaw fires once written_ reaches its offset, or when the
 * writer closes. dataOpen_ refuses data messages only, while closed_ ends all writing.
 */
#include "framewriter.h"

#include "libwebsocket.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {
constexpr unsigned char kFin = 0x80;
constexpr unsigned char kMasked = 0x80;
constexpr unsigned char kOpClose = 0x8;
// Buffers larger than this are given back once drained.
constexpr std::size_t kKeepBuffer = 1024 * 1024;
}

FrameWriter::FrameWriter(net::ip::tcp::socket &socket, std::size_t maxBytes, std::size_t maxMessages)
    : socket_(socket), maxBytes_(maxBytes), maxMessages_(maxMessages)
{
    std::random_device seed;
    // The `| 1` keeps the state non-zero, which xorshift needs: a zero state stays zero forever.
    maskState_ = (std::uint64_t(seed()) << 32 | seed()) | 1;
}

void FrameWriter::setOwner(std::weak_ptr<void> owner, std::function<void()> onFlushStart,
                           std::function<void()> onFailure)
{
    owner_ = std::move(owner);
    onFlushStart_ = std::move(onFlushStart);
    onFailure_ = std::move(onFailure);
}

int FrameWriter::sendMessage(unsigned char opcode, const char *data, std::size_t len)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dataOpen_ || closed_)
        return WS_SEND_CLOSED;
    // Both limits count waiting and in-flight data, and the byte limit includes frame headers and
    // masks. For example, with maxBytes 32 MiB and 30 MiB already queued, a 3 MiB message is
    // refused.
    if (pendingMessages_ + inFlightMessages_ >= maxMessages_
        || pending_.size() + inFlight_.size() + len > maxBytes_)
        return WS_SEND_QUEUE_FULL;
    appendFrame(opcode, data, len);
    ++pendingMessages_;
    if (!writing_)
        sendNowLocked();
    return static_cast<int>(len);
}

void FrameWriter::sendRaw(std::string bytes, std::unique_ptr<Completion> done)
{
    std::deque<std::unique_ptr<Completion>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            finished.push_back(std::move(done));
        } else {
            // Nothing may follow our close frame, whoever started the close.
            if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x8f) == (kFin | kOpClose))
                dataOpen_ = false;
            pending_ += bytes;
            submitted_ += bytes.size();
            waiting_.emplace_back(submitted_, std::move(done));
            if (!writing_)
                sendNowLocked();
        }
    }
    // A writer that is already closed still completes the handler, with operation_aborted, outside
    // the lock.
    finish(finished, net::error::operation_aborted);
}

bool FrameWriter::stopData()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool was = dataOpen_;
    dataOpen_ = false;
    return was;
}

void FrameWriter::startData()
{
    std::lock_guard<std::mutex> lock(mutex_);
    dataOpen_ = !closed_;
}

void FrameWriter::appendFrame(unsigned char opcode, const char *data, std::size_t len)
{
    const std::size_t at = pending_.size();
    // Header length is 2 bytes, plus 2 or 8 for an extended length, plus 4 for the mask. For
    // example, len 200 gives 2 + 2 + 4 = 8 bytes, with length code 126 followed by 0x00 0xC8.
    const std::size_t head = 2 + (len < 126 ? 0 : len < 65536 ? 2 : 8) + 4;
    pending_.resize(at + head + len);
    auto *p = reinterpret_cast<unsigned char *>(&pending_[at]);
    *p++ = kFin | opcode;
    if (len < 126) {
        *p++ = kMasked | static_cast<unsigned char>(len);
    } else if (len < 65536) {
        *p++ = kMasked | 126;
        *p++ = static_cast<unsigned char>(len >> 8);
        *p++ = static_cast<unsigned char>(len);
    } else {
        *p++ = kMasked | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            *p++ = static_cast<unsigned char>(std::uint64_t(len) >> shift);
    }
    // xorshift64*: masks need only be unpredictable to the peer's intermediaries.
    maskState_ ^= maskState_ >> 12;
    maskState_ ^= maskState_ << 25;
    maskState_ ^= maskState_ >> 27;
    const std::uint32_t key = static_cast<std::uint32_t>((maskState_ * 0x2545F4914F6CDD1Dull) >> 32);
    unsigned char mask[8];
    std::memcpy(mask, &key, 4);
    // The key is repeated to 8 bytes so the first loop XORs a word at a time. Because 8 is a
    // multiple of 4, byte i still gets mask[i & 3] in both loops.
    std::memcpy(mask + 4, &key, 4);
    std::memcpy(p, mask, 4);
    p += 4;
    std::uint64_t mask8;
    std::memcpy(&mask8, mask, 8);
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        word ^= mask8;
        std::memcpy(p + i, &word, 8);
    }
    for (; i < len; ++i)
        p[i] = static_cast<unsigned char>(data[i]) ^ mask[i & 3];
    // Counting the whole frame keeps the completion offsets in sendRaw aligned with written_.
    submitted_ += head + len;
}

// Runs with the mutex held and with no write under way. Sending stops at EAGAIN. A zero-byte
// result or any other error goes to failLocked.
void FrameWriter::sendNowLocked()
{
    std::size_t sent = 0;
    const int fd = socket_.native_handle();
    while (sent < pending_.size()) {
        const ssize_t n = ::send(fd, pending_.data() + sent, pending_.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            failLocked();
            return;
        }
    }
    written_ += sent;
    // After a partial send, pendingMessages_ keeps counting the messages that are wholly or partly
    // waiting, so the limits in sendMessage still see them.
    if (sent == pending_.size()) {
        pending_.clear();
        pendingMessages_ = 0;
    } else {
        pending_.erase(0, sent);
        // The rest waits until the socket can take it; the io thread sees to that.
        writing_ = true;
        flushStarted_ = std::chrono::steady_clock::now();
        if (auto owner = owner_.lock())
            net::post(socket_.get_executor(), [this, owner] { flush(); });
    }
    // Completions whose offsets are already covered fire at once, instead of waiting for an
    // io-thread turn.
    if (!waiting_.empty() && waiting_.front().first <= written_) {
        std::deque<std::unique_ptr<Completion>> done;
        takeDoneLocked(done, false);
        // Completions post their handlers, so this never runs one under the lock.
        finish(done, {});
    }
}

// Runs on the io thread. With nothing left, clearing writing_ lets the next sendMessage send
// directly again.
void FrameWriter::flush()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || pending_.empty()) {
            writing_ = false;
            return;
        }
        inFlight_.swap(pending_);
        inFlightMessages_ = pendingMessages_;
        pendingMessages_ = 0;
        flushStarted_ = std::chrono::steady_clock::now();
    }
    if (onFlushStart_)
        onFlushStart_();
    auto owner = owner_.lock();
    net::async_write(socket_, net::buffer(inFlight_),
                     [this, owner](beast::error_code ec, std::size_t bytes) { onFlushed(ec, bytes); });
}

// written_ advances even on error, by whatever part was written. On an error, or if close() ran
// meanwhile, every waiting completion is taken. onFailure_ runs only when this call is the one
// that set closed_, so a close() already made does not also report failure.
void FrameWriter::onFlushed(beast::error_code ec, std::size_t bytes)
{
    std::deque<std::unique_ptr<Completion>> done;
    bool failed = false;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ += bytes;
        inFlight_.clear();
        inFlightMessages_ = 0;
        if (inFlight_.capacity() > kKeepBuffer)
            std::string().swap(inFlight_);
        if (ec || closed_) {
            failed = !closed_;
            closed_ = true;
            dataOpen_ = false;
            writing_ = false;
            takeDoneLocked(done, true);
        } else {
            takeDoneLocked(done, false);
            more = writing_ = !pending_.empty();
        }
    }
    finish(done, ec);
    if (failed && onFailure_)
        onFailure_();
    // The next flush starts outside the lock, because flush takes the lock itself.
    if (more)
        flush();
}

// Setting writing_ stops sendMessage and sendRaw from trying a direct send again. onFailure_ is
// posted because the caller may be any thread and holds the mutex.
void FrameWriter::failLocked()
{
    // The socket is the io thread's to close; from here on nothing is written.
    dataOpen_ = false;
    writing_ = true;
    if (auto owner = owner_.lock()) {
        net::post(socket_.get_executor(), [this, owner] {
            if (onFailure_)
                onFailure_();
        });
    }
}

// Done under the lock so that a concurrent sendNowLocked never uses the socket while it is being
// closed. Every waiting completion is aborted.
void FrameWriter::close()
{
    std::deque<std::unique_ptr<Completion>> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        dataOpen_ = false;
        beast::error_code ignored;
        socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        takeDoneLocked(done, true);
    }
    finish(done, net::error::operation_aborted);
}

std::chrono::steady_clock::duration FrameWriter::busyFor() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writing_ || closed_)
        return std::chrono::steady_clock::duration::zero();
    return std::chrono::steady_clock::now() - flushStarted_;
}

// waiting_ is in increasing offset order, because submitted_ only grows, so stopping at the first
// uncovered entry is enough.
void FrameWriter::takeDoneLocked(std::deque<std::unique_ptr<Completion>> &out, bool all)
{
    while (!waiting_.empty() && (all || waiting_.front().first <= written_)) {
        out.push_back(std::move(waiting_.front().second));
        waiting_.pop_front();
    }
}

void FrameWriter::finish(std::deque<std::unique_ptr<Completion>> &done, beast::error_code ec)
{
    for (auto &completion : done)
        completion->complete(ec);
    done.clear();
}
