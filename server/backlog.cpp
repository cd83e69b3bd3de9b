#include "backlog.h"

#include <algorithm>

#include "ledger.h"

Backlog::Charge::Charge(std::shared_ptr<Backlog> backlog, std::size_t bytes)
    : backlog_(std::move(backlog))
    , bytes_(bytes)
{
    backlog_->owed_.fetch_add(bytes_);
    backlog_->ledger_.add(bytes_);
}

Backlog::Charge::~Charge()
{
    backlog_->pay(bytes_);
}

Backlog::Backlog(Ledger &ledger, std::size_t limit)
    : ledger_(ledger)
    , limit_(limit)
{
}

std::size_t Backlog::limit() const
{
    return std::max(limit_, ledger_.connectionFloor());
}

std::shared_ptr<Backlog::Charge> Backlog::charge(std::size_t bytes)
{
    return std::make_shared<Charge>(shared_from_this(), bytes);
}

bool Backlog::waitUntilPaid(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Announce first, then look: a payment in between either sees the flag or
    // is seen here.
    waiting_.store(true);
    if (owed_.load() <= limit() / 2) {
        waiting_.store(false);
        return false;
    }
    wake_ = std::move(wake);
    return true;
}

void Backlog::pay(std::size_t bytes)
{
    const std::size_t now = owed_.fetch_sub(bytes) - bytes;
    ledger_.pay(bytes);
    if (!waiting_.load() || now > limit() / 2)
        return;
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!waiting_.load())
            return;
        waiting_.store(false);
        wake.swap(wake_);
    }
    if (wake)
        wake();
}
