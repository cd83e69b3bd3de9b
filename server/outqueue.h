#ifndef OUTQUEUE_H
#define OUTQUEUE_H

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "outgoing.h"

class Ledger;

// What waits to be written to one receiver, with its own bound. Filled by the
// room from any thread, emptied by the receiver's writer.
//
// A receiver's lag is its own problem: while it keeps about the pace of the
// room, the messages waiting for it hold their senders' debts (so a flood
// slows its sender, not its readers). One that falls well behind the others
// lets go of those debts, so its senders and the room carry on, and once more
// than its bound waits for it, it is given up on.
class OutQueue
{
public:
    enum class Push {
        Queued,      // the writer is busy or already woken
        WakeWriter,  // the writer was idle: start it
        Overflow,    // over the bound: everything waiting was dropped
        Dropped,     // given up on before
    };

    // Messages gathered into one write.
    static constexpr std::size_t kMaxBatch = 64;
    static constexpr std::size_t kMaxBatchBytes = 256 * 1024;

    // `lagFloor`: below this many bytes waiting a receiver never counts as
    // behind the room; well below what one sender may owe, so a receiver that
    // takes nothing lets go of a sender before it holds the sender up.
    OutQueue(Ledger &ledger, std::size_t maxBytes, std::size_t lagFloor);
    ~OutQueue();
    OutQueue(const OutQueue &) = delete;
    OutQueue &operator=(const OutQueue &) = delete;

    // What one take handed to the writer: how many messages, and when the
    // oldest message waiting was read (zero when unknown).
    struct Taken
    {
        std::size_t messages = 0;
        std::chrono::steady_clock::time_point since;
    };

    // `readAt`: when the message that caused this one was read, for the
    // delivery time.
    Push push(Outgoing message, std::chrono::steady_clock::time_point readAt = {});
    // Takes what waits, up to a modest write, and appends its frames to
    // `frames`; false (and the writer idle) when nothing waits or the queue
    // was dropped. The taken messages are held until `written`.
    bool take(std::vector<Frame> &frames, Taken *taken = nullptr);
    // What was taken last was written.
    void written();
    // Drops what waits; nothing is queued from now on.
    void drop();
    // Looks again whether this receiver is behind the room, as a push does:
    // one that takes nothing is pushed nothing while its senders are held.
    void recheck();

    std::size_t bytes() const;
    bool lagging() const;

private:
    struct Waiting
    {
        Outgoing message;
        std::size_t bytes;
    };

    void count(std::size_t bytes);
    void uncount(std::size_t bytes);
    void dropLocked();
    void checkBehindLocked();
    bool idleLocked() const { return head_ == queue_.size(); }

    Ledger &ledger_;
    const std::size_t maxBytes_;
    const std::size_t lagFloor_;
    mutable std::mutex mutex_;
    // Waiting from `head_` on; a vector, so a steady stream reuses its storage.
    std::vector<Waiting> queue_;
    std::size_t head_ = 0;
    std::vector<Outgoing> batch_;
    // The storage of the batch written last, touched by the writer only.
    std::vector<Outgoing> spare_;
    // Waiting bytes, the batch being written included.
    std::size_t bytes_ = 0;
    std::size_t inFlight_ = 0;
    // When the oldest message not yet taken was read.
    std::chrono::steady_clock::time_point pendingSince_;
    bool busy_ = false;
    bool dropped_ = false;
    bool lagging_ = false;
};

#endif // OUTQUEUE_H
