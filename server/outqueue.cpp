#include "outqueue.h"

#include "ledger.h"

namespace {

// Places for waiting messages a receiver keeps once it caught up; a burst's
// worth is let go, so 10,000 idle receivers do not each hold their largest.
constexpr std::size_t KEPT_PLACES = 4;

} // namespace

OutQueue::OutQueue(Ledger &ledger, std::size_t maxBytes, std::size_t lagFloor)
    : ledger_(ledger)
    , maxBytes_(maxBytes)
    , lagFloor_(lagFloor)
{
}

OutQueue::~OutQueue()
{
    if (bytes_ != 0)
        ledger_.unqueue(bytes_, true);
}

OutQueue::Push OutQueue::push(Outgoing message, std::chrono::steady_clock::time_point readAt)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_)
        return Push::Dropped;
    // A copy holds its frame and its place in the queue.
    const std::size_t size = message.size() + Outgoing::COPY_COST;
    if (bytes_ + size > maxBytes_) {
        dropLocked();
        return Push::Overflow;
    }
    count(size);
    if (pendingSince_ == std::chrono::steady_clock::time_point())
        pendingSince_ = readAt;
    checkBehindLocked();
    if (lagging_)
        message.releaseCharges();
    // Notices for a receiver that already has messages waiting go out together.
    if (message.isChange() && !idleLocked() && queue_.back().message.absorb(std::move(message))) {
        queue_.back().bytes += size;
        return Push::Queued;
    }
    queue_.push_back(Waiting{std::move(message), size});
    if (busy_)
        return Push::Queued;
    busy_ = true;
    return Push::WakeWriter;
}

void OutQueue::recheck()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dropped_)
        checkBehindLocked();
}

void OutQueue::checkBehindLocked()
{
    if (lagging_ || !ledger_.behind(bytes_, lagFloor_))
        return;
    // Its senders and the room no longer wait for this one.
    lagging_ = true;
    for (std::size_t i = head_; i < queue_.size(); ++i)
        queue_[i].message.releaseCharges();
    for (Outgoing &taken : batch_)
        taken.releaseCharges();
}

bool OutQueue::take(std::vector<Frame> &frames, Taken *taken)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (idleLocked() || dropped_) {
        busy_ = false;
        return false;
    }
    std::size_t bytes = 0;
    while (!idleLocked() && batch_.size() < kMaxBatch && bytes < kMaxBatchBytes) {
        Waiting &next = queue_[head_++];
        bytes += next.bytes;
        batch_.push_back(std::move(next.message));
    }
    if (idleLocked()) {
        queue_.clear();
        head_ = 0;
        if (queue_.capacity() > KEPT_PLACES)
            std::vector<Waiting>().swap(queue_);
    } else if (head_ >= 64 && head_ * 2 >= queue_.size()) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    inFlight_ += bytes;
    if (taken != nullptr) {
        taken->messages = batch_.size();
        taken->since = pendingSince_;
    }
    pendingSince_ = {};
    for (const Outgoing &message : batch_)
        message.appendFrames(frames);
    return true;
}

void OutQueue::written()
{
    // Only the writer is here: the batch's storage is kept for the next one.
    std::vector<Outgoing> written;
    written.swap(spare_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Written: the senders' debts are paid for these copies.
        written.swap(batch_);
        for (Outgoing &message : written)
            message.releaseCharges();
        uncount(inFlight_);
        inFlight_ = 0;
        // Caught up: its copies hold their senders again.
        if (lagging_ && bytes_ <= lagFloor_ / 2)
            lagging_ = false;
    }
    // Outside the lock: a hook may reach back into the room (a kept text
    // that was delivered is let go).
    for (const Outgoing &message : written)
        message.written();
    written.clear();
    spare_.swap(written);
}

void OutQueue::drop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    dropLocked();
}

void OutQueue::dropLocked()
{
    dropped_ = true;
    std::size_t bytes = 0;
    for (std::size_t i = head_; i < queue_.size(); ++i) {
        bytes += queue_[i].bytes;
        queue_[i].message.releaseCharges();
    }
    uncount(bytes);
    std::vector<Waiting>().swap(queue_);
    head_ = 0;
}

std::size_t OutQueue::bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

bool OutQueue::lagging() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lagging_;
}

void OutQueue::count(std::size_t bytes)
{
    if (bytes == 0)
        return;
    ledger_.enqueue(bytes, bytes_ == 0);
    bytes_ += bytes;
}

void OutQueue::uncount(std::size_t bytes)
{
    if (bytes == 0)
        return;
    bytes_ -= bytes;
    ledger_.unqueue(bytes, bytes_ == 0);
}
