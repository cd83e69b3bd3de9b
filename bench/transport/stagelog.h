// Clock readings at each stage of a run of round trips, for telling where
// the time of one round trip goes. Each stage is marked by one thread only,
// once per round trip, in order; the run's caller reads them afterwards.
#ifndef BENCH_TRANSPORT_STAGELOG_H
#define BENCH_TRANSPORT_STAGELOG_H

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

class StageLog
{
public:
    enum Stage {
        Sent,       // the client is about to send
        ServerHas,  // the echo server has read the message
        ReplyIn,    // the reply is parsed in the client (the data callback, for the library)
        CallerHas,  // the sending thread holds the reply
        StageCount
    };

    explicit StageLog(std::size_t rounds);

    void mark(Stage stage);
    // Median nanoseconds from `from` to `to` over all complete round trips
    // but the first few (connection warm-up).
    long long median(Stage from, Stage to) const;
    // One line: the median of every step and of the whole round trip.
    std::string summary() const;

private:
    std::size_t complete() const;

    std::array<std::vector<long long>, StageCount> at_;
    std::array<std::atomic<std::size_t>, StageCount> count_{};
};

#endif
