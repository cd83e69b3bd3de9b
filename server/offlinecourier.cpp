/*
 * Queues every store call as a job for one worker thread. The worker runs the jobs in the order
 * they were posted, outside the queue's lock, and calls handed_, written_ or a keep's done from
 * that thread. Once stop sets stopping_ and clears the queue, post ignores new jobs and the worker
 * returns without running any more.
 */
#include "offlinecourier.h"

#include <algorithm>
#include <utility>

OfflineCourier::OfflineCourier(OfflineStore &store, std::size_t batch, Handed handed, Written written)
    : store_(store)
    , batch_(std::max<std::size_t>(1, batch))
    , handed_(std::move(handed))
    , written_(std::move(written))
    , worker_([this] { work(); })
{
}

OfflineCourier::~OfflineCourier()
{
    stop();
}

void OfflineCourier::read(int fd, std::uint64_t generation, std::string account, std::uint64_t after)
{
    post([this, fd, generation, account = std::move(account), after] {
        handed_(fd, generation, store_.waiting(account, after, batch_));
    });
}

void OfflineCourier::keep(std::string account, std::string frame, OfflineStore::Clock::time_point at,
                          std::function<void(bool kept)> done)
{
    post([this, account = std::move(account), frame = std::move(frame), at, done = std::move(done)] {
        done(store_.keep(account, frame, at));
    });
}

void OfflineCourier::written(int fd, std::uint64_t generation, std::string account, std::uint64_t seq)
{
    post([this, fd, generation, account = std::move(account), seq] {
        // Removal comes first, so written_ runs only once the store no longer holds those texts.
        store_.remove(account, seq);
        written_(fd, generation);
    });
}

void OfflineCourier::finished(std::string account)
{
    post([this, account = std::move(account)] { store_.finished(account); });
}

void OfflineCourier::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    ready_.notify_all();
    // A thread cannot join itself: std::thread::join would throw.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void OfflineCourier::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void OfflineCourier::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // The stop flag is checked before the queue, so no further job runs once stopping.
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs without the lock, so posting never waits on the store.
        job();
    }
}
