// Messages handed over by callers on any thread, waiting for the io thread
// to write them. Each message is one record in a single buffer, so queueing
// costs a copy and no allocation, and the io thread takes a whole run of
// them at once.
#ifndef LIBWEBSOCKET_OUTBOUNDQUEUE_H
#define LIBWEBSOCKET_OUTBOUNDQUEUE_H

#include "libwebsocket.h"

#include <cstddef>
#include <mutex>
#include <string>

class OutboundQueue
{
public:
    // One message as the io thread reads it back.
    struct Record
    {
        WebsocketData_Type kind;
        const char *data;
        std::size_t size;
    };

    enum class Pushed {
        Queued,      // the io thread is already on its way
        QueuedFirst, // the caller must wake the io thread
        Full,
        Closed
    };

    OutboundQueue(std::size_t maxBytes, std::size_t maxMessages);

    // Any thread. Data messages (and pings, pongs) are accepted only while
    // open; a close record is accepted once and closes the queue.
    Pushed push(WebsocketData_Type kind, const char *data, std::size_t size);
    // Any thread. Refuses messages from now on; false when already refused.
    bool stop();
    void open();

    // Io thread. Swaps the waiting records into `out` (which must be empty);
    // false, and the next push wakes the io thread again, when there were none.
    bool take(std::string &out);
    // Io thread. Messages taken and written: their room is free again.
    void release(std::size_t bytes, std::size_t messages);

    // Reads the record at `at` in a buffer filled by take(); advances `at`.
    static Record next(const std::string &taken, std::size_t &at);

private:
    const std::size_t maxBytes_;
    const std::size_t maxMessages_;
    std::mutex mutex_;
    std::string records_;
    std::size_t bytes_ = 0;    // payload queued or taken and not yet released
    std::size_t messages_ = 0;
    bool open_ = false;
    bool scheduled_ = false;   // the io thread will look at the queue again
};

#endif
