#ifndef PRINTQUEUE_H
#define PRINTQUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "threaddata.h"

// The bounded hand-off between the network and the terminal. The library's
// thread queues frames without ever waiting; one worker turns each into its
// block (thread_fun) and writes the blocks in arrival order, many per write.
// The queue holds at most maxBytes (frames plus a small cost per item); a frame
// that does not fit while the terminal lags is dropped, and the gap is shown in
// its place with the number of frames lost. The console's own texts share the
// queue so they keep their place among the blocks; they are never dropped.
class PrintQueue
{
public:
    using Sink = std::function<void(const std::string &)>;

    static const std::size_t kDefaultMaxBytes = 64u << 20;
    static const std::size_t kItemCost = 64; // bookkeeping per queued item

    explicit PrintQueue(Sink sink, std::size_t maxBytes = kDefaultMaxBytes);
    ~PrintQueue();
    PrintQueue(const PrintQueue &) = delete;
    PrintQueue &operator=(const PrintQueue &) = delete;

    // From the library's thread: never waits. False when the frame was dropped.
    bool push(std::unique_ptr<thread_data> frame);
    // Own text; waits while the queue is full, so a fast input cannot outgrow it.
    void say(std::string text);
    // Own text that never waits (for the library's thread).
    void notice(std::string text);
    // Takes no more frames; gives the terminal at most `grace` for those queued
    // and drops the rest with a count. Own texts, earlier and later, stay.
    void finish(std::chrono::milliseconds grace);
    // Waits at most `limit` until everything queued is written; true if it is.
    bool waitWritten(std::chrono::milliseconds limit);

    static std::string droppedText(std::size_t count);
    static std::string unprintedText(std::size_t count);

private:
    struct Item
    {
        std::unique_ptr<thread_data> frame;
        std::string text;
        std::size_t dropped = 0; // a gap of this many frames
        std::size_t cost() const;
    };

    void add(Item item);
    void run();
    bool idleLocked() const { return m_items.empty() && !m_busy; }

    Sink m_sink;
    const std::size_t m_maxBytes;
    std::mutex m_mutex;
    std::condition_variable m_work;    // worker: items arrived or quit
    std::condition_variable m_written; // others: room freed or idle
    std::deque<Item> m_items;
    std::size_t m_bytes = 0;
    bool m_busy = false;
    bool m_quit = false;       // no more frames; the worker ends once all is written
    bool m_workerDone = false; // later texts are written by whoever says them
    std::thread m_worker;
};

#endif // PRINTQUEUE_H
