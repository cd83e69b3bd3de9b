#ifndef LEDGER_H
#define LEDGER_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

// The bytes the whole room has queued for writing, with a bound. Readers wait
// for room while the total is over it, so memory stays bounded however many
// senders there are.
class Ledger
{
public:
    explicit Ledger(std::size_t limit);

    std::size_t total() const { return total_.load(); }
    // The bound, raised in a big room to hold a few broadcasts from every connection.
    std::size_t limit() const { return std::max(limit_, 2 * connectionFloor()); }
    bool full() const { return total_.load() > limit(); }

    // What any one connection may owe, whatever its own bound: one broadcast to
    // a big room costs a copy per receiver, and a sender held to one such
    // message at a time gets each receiver one write per message.
    std::size_t connectionFloor() const { return floor_.load(std::memory_order_relaxed); }
    void setConnectionFloor(std::size_t bytes) { floor_.store(bytes, std::memory_order_relaxed); }

    void add(std::size_t bytes);
    void pay(std::size_t bytes);

    // Bytes waiting for the room's receivers, each copy counted, and how many
    // receivers have any: what tells one that falls behind the rest.
    void enqueue(std::size_t bytes, bool first);
    void unqueue(std::size_t bytes, bool last);
    std::size_t queued() const { return queued_.load(std::memory_order_relaxed); }
    // A receiver with `mine` bytes waiting is behind: over `floor` and over
    // twice what waits for the other receivers with anything waiting, on
    // average. Readers of a burst all wait about alike; one that does not read
    // stands out.
    bool behind(std::size_t mine, std::size_t floor) const;
    // Keeps `wake` until the total falls to half the bound; false (and `wake`
    // dropped) when it already is.
    bool waitForRoom(std::function<void()> wake);

private:
    void wakeAll();

    const std::size_t limit_;
    std::atomic<std::size_t> total_{0};
    std::atomic<std::size_t> floor_{0};
    std::atomic<std::size_t> queued_{0};
    std::atomic<std::size_t> waitedFor_{0};
    std::atomic<bool> waiting_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> waiters_;
};

#endif // LEDGER_H
