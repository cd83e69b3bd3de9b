#ifndef METRICS_H
#define METRICS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

// The server's counters for /metrics. The fan-out path only adds to counters
// of its own thread (no lock, no shared cache line); a scrape sums the
// threads' counters and sets the gauges read from the room at that moment.
class Metrics : public prometheus::Collectable
{
public:
    enum class Reason { TooSlow, Stalled, Limit, Protocol, Shutdown, Peer, Count };

    // What a scrape reads from the room itself.
    struct Snapshot
    {
        std::size_t usersLocal = 0;
        std::size_t usersRoom = 0;
        std::size_t backlogBytes = 0;
        // -1: not in a cluster.
        int natsConnected = -1;
    };

    static Metrics &instance();

    // Hot-path updates, from any thread.
    static void connectionOpened() { add(local().connections, 1); }
    static void connectionGone() { add(local().connections, -1); }
    static void received(const std::string &stype);
    static void delivered(std::size_t messages, std::size_t bytes)
    {
        Shard &shard = local();
        add(shard.deliveries, messages);
        add(shard.bytesSent, bytes);
    }
    static void closed(Reason reason) { add(local().closed[static_cast<std::size_t>(reason)], 1); }
    static void deliveryTook(std::chrono::steady_clock::duration took);

    // When the message this thread is handling was read; zero while none is.
    static std::chrono::steady_clock::time_point reading() { return readingSince(); }
    // Marks the message being handled for the lifetime of the scope.
    class Reading
    {
    public:
        explicit Reading(std::chrono::steady_clock::time_point when) { readingSince() = when; }
        ~Reading() { readingSince() = {}; }
        Reading(const Reading &) = delete;
        Reading &operator=(const Reading &) = delete;
    };

    // The whole exposition in the Prometheus text format.
    std::string text(const Snapshot &snapshot);

    std::vector<prometheus::MetricFamily> Collect() const override;

    static const char *reasonName(Reason reason);

private:
    static constexpr std::size_t kKinds = 7;
    static constexpr std::array<double, 15> kBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                      0.05,   0.1,     0.25,   0.5,   1,     2.5,    5};

    // One thread's counters; only that thread writes them.
    struct Shard
    {
        std::atomic<std::int64_t> connections{0};
        std::atomic<std::uint64_t> deliveries{0};
        std::atomic<std::uint64_t> bytesSent{0};
        std::array<std::atomic<std::uint64_t>, kKinds> received{};
        std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Reason::Count)> closed{};
        std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets{};
        std::atomic<std::uint64_t> delayNanos{0};
    };

    template <class T, class N>
    static void add(std::atomic<T> &counter, N amount)
    {
        // A single writer: a plain add, no locked instruction.
        counter.store(counter.load(std::memory_order_relaxed) + static_cast<T>(amount), std::memory_order_relaxed);
    }

    Metrics();
    static Shard &local();
    static std::chrono::steady_clock::time_point &readingSince();
    Shard &newShard();

    // Shards live as long as the program: a thread's counts outlast it.
    mutable std::mutex mutex_;
    std::deque<Shard> shards_;

    prometheus::Registry registry_;
    prometheus::Gauge &usersLocal_;
    prometheus::Gauge &usersRoom_;
    prometheus::Gauge &backlog_;
    prometheus::Family<prometheus::Gauge> &nats_;
};

#endif // METRICS_H
