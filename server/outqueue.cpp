#include "outqueue.h"

#include "ledger.h"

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
    if (!queue_.empty() && queue_.back().message.absorb(std::move(message))) {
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
    for (Waiting &waiting : queue_)
        waiting.message.releaseCharges();
    for (Outgoing &taken : batch_)
        taken.releaseCharges();
}

bool OutQueue::take(std::vector<Frame> &frames, Taken *taken)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty() || dropped_) {
        busy_ = false;
        return false;
    }
    std::size_t bytes = 0;
    while (!queue_.empty() && batch_.size() < kMaxBatch && bytes < kMaxBatchBytes) {
        bytes += queue_.front().bytes;
        batch_.push_back(std::move(queue_.front().message));
        queue_.pop_front();
    }
    inFlight_ += bytes;
    if (taken != nullptr) {
        taken->messages = batch_.size();
        taken->since = pendingSince_;
    }
    pendingSince_ = {};
    for (const Outgoing &message : batch_) {
        for (auto &frame : message.frames())
            frames.push_back(std::move(frame));
    }
    return true;
}

void OutQueue::written()
{
    std::vector<Outgoing> written;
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
    for (Waiting &waiting : queue_) {
        bytes += waiting.bytes;
        waiting.message.releaseCharges();
    }
    uncount(bytes);
    queue_.clear();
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
