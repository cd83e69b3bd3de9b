#ifndef BACKLOG_H
#define BACKLOG_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

class Ledger;

// What one connection has caused to be queued, to anyone, and not yet written:
// its messages' fan-out, its answers. A connection over its bound is not read
// until the backlog is paid down, so a fast sender is slowed, not its readers.
class Backlog : public std::enable_shared_from_this<Backlog>
{
public:
    // The debt of one message, however many receivers share it: each copy's
    // part is paid back as that copy is written or let go (`payCopy`), the
    // rest when the last copy is.
    class Charge
    {
    public:
        Charge(std::shared_ptr<Backlog> backlog, std::size_t bytes, std::size_t perCopy);
        ~Charge();
        Charge(const Charge &) = delete;
        Charge &operator=(const Charge &) = delete;

        void payCopy();

    private:
        std::shared_ptr<Backlog> backlog_;
        std::atomic<std::size_t> bytes_;
        const std::size_t perCopy_;
    };

    Backlog(Ledger &ledger, std::size_t limit);

    // `perCopy`: the part of `bytes` each receiver's copy pays back on its own.
    std::shared_ptr<Charge> charge(std::size_t bytes, std::size_t perCopy = 0);
    std::size_t owed() const { return owed_.load(); }
    bool over() const { return owed_.load() > limit(); }
    // Keeps `wake` until the debt falls to half the bound; false (and `wake`
    // dropped) when it already is.
    bool waitUntilPaid(std::function<void()> wake);

private:
    void pay(std::size_t bytes);
    std::size_t limit() const;

    Ledger &ledger_;
    const std::size_t limit_;
    std::atomic<std::size_t> owed_{0};
    std::atomic<bool> waiting_{false};
    std::mutex mutex_;
    std::function<void()> wake_;
};

#endif // BACKLOG_H
