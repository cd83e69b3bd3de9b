#ifndef OFFLINESTORE_H
#define OFFLINESTORE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Chat texts kept for accounts that were away when they were sent, oldest
// first per account. Implementations are safe to call from any thread.
class OfflineStore
{
public:
    using Clock = std::chrono::system_clock;

    struct Limits
    {
        // Per account; the oldest text goes first once a bound is passed.
        std::size_t maxCount = 100000;
        std::size_t maxBytes = 16 * 1024 * 1024;
        std::chrono::seconds maxAge{30 * 24 * 3600};
    };

    // One kept text: the frame as its addressee is to receive it.
    struct Waiting
    {
        std::uint64_t seq = 0;
        std::string frame;
    };

    virtual ~OfflineStore() = default;

    // Keeps `frame` for `account`, received at `at`; false when it could not be kept.
    virtual bool keep(const std::string &account, const std::string &frame, Clock::time_point at) = 0;
    // At most `limit` of the texts waiting for `account` after `after` (0: from
    // the first), oldest first; texts past their age are dropped, not listed.
    virtual std::vector<Waiting> waiting(const std::string &account, std::uint64_t after, std::size_t limit) = 0;
    // Everything that waits for `account`.
    std::vector<Waiting> waiting(const std::string &account) { return waiting(account, 0, SIZE_MAX); }
    // Forgets the texts of `account` up to and including `seq`: they were delivered.
    virtual void remove(const std::string &account, std::uint64_t seq) = 0;
    // A reading of `account`'s texts ended (all read, or its reader left).
    virtual void finished(const std::string &account) { (void)account; }
};

#endif // OFFLINESTORE_H
