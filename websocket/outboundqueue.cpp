/*
 * Packs each message into one growing string as a five-byte head (kind code, payload size)
 * followed by its payload. Callers push under the mutex, the io thread swaps the whole string out
 * with take() and walks it with next(), then returns the room with release() once written. Only
 * the push that finds no wake-up scheduled reports QueuedFirst.
 */
#include "outboundqueue.h"

#include <cstdint>
#include <cstring>

namespace {
// kind (1 byte) and payload size (4 bytes) before each payload
constexpr std::size_t kHead = 5;

char kindCode(WebsocketData_Type kind)
{
    // Stores the kind as its offset from WS_KIND_TEXT so it fits one byte: WS_KIND_PONG (-15)
    // becomes 4, and next() adds -19 back.
    return static_cast<char>(static_cast<int>(kind) - static_cast<int>(WS_KIND_TEXT));
}
} // namespace

OutboundQueue::OutboundQueue(std::size_t maxBytes, std::size_t maxMessages)
    : maxBytes_(maxBytes), maxMessages_(maxMessages)
{
}

OutboundQueue::Pushed OutboundQueue::push(WebsocketData_Type kind, const char *data, std::size_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
        return Pushed::Closed;
    // A close is always taken: it is what frees the connection.
    if (kind != WS_KIND_CLOSE && (messages_ >= maxMessages_ || bytes_ + size > maxBytes_))
        return Pushed::Full;
    if (kind == WS_KIND_CLOSE)
        open_ = false;
    const std::size_t at = records_.size();
    records_.resize(at + kHead + size);
    char *p = &records_[at];
    p[0] = kindCode(kind);
    const std::uint32_t n = static_cast<std::uint32_t>(size);
    std::memcpy(p + 1, &n, 4);
    if (size)
        std::memcpy(p + kHead, data, size);
    bytes_ += size;
    ++messages_;
    if (scheduled_)
        return Pushed::Queued;
    scheduled_ = true;
    return Pushed::QueuedFirst;
}

bool OutboundQueue::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool was = open_;
    open_ = false;
    return was;
}

void OutboundQueue::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
}

bool OutboundQueue::take(std::string &out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (records_.empty()) {
        // Clearing this is what makes the following push return QueuedFirst.
        scheduled_ = false;
        return false;
    }
    out.swap(records_);
    return true;
}

void OutboundQueue::release(std::size_t bytes, std::size_t messages)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ -= bytes;
    messages_ -= messages;
}

OutboundQueue::Record OutboundQueue::next(const std::string &taken, std::size_t &at)
{
    const char *p = taken.data() + at;
    std::uint32_t n;
    std::memcpy(&n, p + 1, 4);
    at += kHead + n;
    return {static_cast<WebsocketData_Type>(static_cast<int>(WS_KIND_TEXT) + p[0]), p + kHead, n};
}
