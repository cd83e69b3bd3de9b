#ifndef OFFLINECOURIER_H
#define OFFLINECOURIER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "offlinestore.h"

// Keeps texts for accounts that are away, reads them for arriving accounts a
// batch at a time, and removes those written to their connections, in order
// on a thread of its own: the store may be
// a file or a network away, and the room's lock is never held across it.
class OfflineCourier
{
public:
    // A batch read for connection `fd` (its catch-up number `generation`);
    // shorter than the batch size: nothing more waits (or the store failed).
    using Handed = std::function<void(int fd, std::uint64_t generation, std::vector<OfflineStore::Waiting> batch)>;
    // A batch handed for `fd` was written, and removed from the store.
    using Written = std::function<void(int fd, std::uint64_t generation)>;

    OfflineCourier(OfflineStore &store, std::size_t batch, Handed handed, Written written);
    // Stops, dropping what was not done yet.
    ~OfflineCourier();
    OfflineCourier(const OfflineCourier &) = delete;
    OfflineCourier &operator=(const OfflineCourier &) = delete;

    std::size_t batch() const { return batch_; }
    // Keeps `frame` for `account`, then tells `done` whether it was kept. In
    // the order asked, so a reading asked for later finds it.
    void keep(std::string account, std::string frame, OfflineStore::Clock::time_point at,
              std::function<void(bool kept)> done);
    // Reads the next batch of `account` after `after` for `fd`.
    void read(int fd, std::uint64_t generation, std::string account, std::uint64_t after);
    // The texts of `account` up to `seq` were written to `fd`: removes them, then tells.
    void written(int fd, std::uint64_t generation, std::string account, std::uint64_t seq);
    // A reading of `account` ended.
    void finished(std::string account);
    // Ends the thread; no callback runs once this returns. Never called from a callback.
    void stop();

private:
    void post(std::function<void()> job);
    void work();

    OfflineStore &store_;
    const std::size_t batch_;
    const Handed handed_;
    const Written written_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

#endif // OFFLINECOURIER_H
