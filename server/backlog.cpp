/*
 * Tracks the bytes one connection has caused to be queued. Each Charge adds its bytes to the
 * Backlog's owed total and to the shared Ledger, then pays them back, part per copy through
 * payCopy and the rest in its destructor. A reader that finds the backlog over its bound parks a
 * wake callback with waitUntilPaid, and pay calls it once the debt falls to half the bound, so
 * reading does not switch on and off right at the limit.
 */
#include "backlog.h"

#include <algorithm>

#include "ledger.h"

Backlog::Charge::Charge(std::shared_ptr<Backlog> backlog, std::size_t bytes, std::size_t perCopy)
    : backlog_(std::move(backlog))
    , bytes_(bytes)
    , perCopy_(perCopy)
{
    backlog_->owed_.fetch_add(bytes);
    backlog_->ledger_.add(bytes);
}

Backlog::Charge::~Charge()
{
    backlog_->pay(bytes_.load());
}

void Backlog::Charge::payCopy()
{
    // Never more than was charged, whoever holds a copy.
    std::size_t left = bytes_.load();
    std::size_t part = 0;
    do {
        // With 300 bytes charged and perCopy 100, three payCopy calls pay 100 each and a fourth
        // pays nothing, leaving 0 for the destructor; a failed exchange reloads left and retries.
        part = std::min(perCopy_, left);
    } while (part != 0 && !bytes_.compare_exchange_weak(left, left - part));
    if (part != 0)
        backlog_->pay(part);
}

Backlog::Backlog(Ledger &ledger, std::size_t limit)
    : ledger_(ledger)
    , limit_(limit)
{
}

std::size_t Backlog::limit() const
{
    // The ledger's floor can raise the bound above limit_ but never lower it.
    return std::max(limit_, ledger_.connectionFloor());
}

std::shared_ptr<Backlog::Charge> Backlog::charge(std::size_t bytes, std::size_t perCopy)
{
    return std::make_shared<Charge>(shared_from_this(), bytes, perCopy);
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
