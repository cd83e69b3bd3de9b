#include "ledger.h"

Ledger::Ledger(std::size_t limit)
    : limit_(limit)
{
}

void Ledger::add(std::size_t bytes)
{
    total_.fetch_add(bytes);
}

void Ledger::pay(std::size_t bytes)
{
    const std::size_t now = total_.fetch_sub(bytes) - bytes;
    if (waiting_.load() && now <= limit() / 2)
        wakeAll();
}

bool Ledger::waitForRoom(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Announce first, then look: a payment in between either sees the flag or
    // is seen here.
    waiting_.store(true);
    if (total_.load() <= limit() / 2) {
        if (waiters_.empty())
            waiting_.store(false);
        return false;
    }
    waiters_.push_back(std::move(wake));
    return true;
}

void Ledger::wakeAll()
{
    std::vector<std::function<void()>> woken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken.swap(waiters_);
        waiting_.store(false);
    }
    for (auto &wake : woken)
        wake();
}

void Ledger::enqueue(std::size_t bytes, bool first)
{
    queued_.fetch_add(bytes, std::memory_order_relaxed);
    if (first)
        waitedFor_.fetch_add(1, std::memory_order_relaxed);
}

void Ledger::unqueue(std::size_t bytes, bool last)
{
    queued_.fetch_sub(bytes, std::memory_order_relaxed);
    if (last)
        waitedFor_.fetch_sub(1, std::memory_order_relaxed);
}

bool Ledger::behind(std::size_t mine, std::size_t floor) const
{
    if (mine <= floor)
        return false;
    const std::size_t receivers = waitedFor_.load(std::memory_order_relaxed);
    const std::size_t all = queued_.load(std::memory_order_relaxed);
    const std::size_t others = all > mine ? all - mine : 0;
    // Alone with anything waiting: readers of a burst are often emptied one by
    // one, so only a clear lead counts.
    if (receivers < 2)
        return mine > 2 * floor;
    return mine / 4 > others / (receivers - 1);
}
