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
    if (waiting_.load() && now <= limit_ / 2)
        wakeAll();
}

bool Ledger::waitForRoom(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Announce first, then look: a payment in between either sees the flag or
    // is seen here.
    waiting_.store(true);
    if (total_.load() <= limit_ / 2) {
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
