// Every byte this library writes to one socket goes through here, in order.
// A data message is framed and masked on the caller's thread and, when no
// write is under way, written at once with a non-blocking send; otherwise it
// joins the bytes waiting, and the waiting bytes of many messages go out
// together in one write on the io thread.
#ifndef LIBWEBSOCKET_FRAMEWRITER_H
#define LIBWEBSOCKET_FRAMEWRITER_H

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class FrameWriter
{
public:
    // Told once a write has completed, or failed with an error.
    class Completion
    {
    public:
        virtual ~Completion() = default;
        virtual void complete(boost::beast::error_code ec) = 0;
    };

    FrameWriter(boost::asio::ip::tcp::socket &socket, std::size_t maxBytes, std::size_t maxMessages);

    FrameWriter(const FrameWriter &) = delete;
    FrameWriter &operator=(const FrameWriter &) = delete;

    // What posted work keeps alive, and what the io thread is told: a
    // queued write has started, or writing has failed.
    void setOwner(std::weak_ptr<void> owner, std::function<void()> onFlushStart,
                  std::function<void()> onFailure);

    // Any thread. Frames one whole message (`opcode` as on the wire) and
    // writes or queues it. Returns `len`, or a negative WS_SEND_* value.
    int sendMessage(unsigned char opcode, const char *data, std::size_t len);
    // Io thread. Bytes framed elsewhere (the handshake, control frames);
    // `done` is told once they are written.
    void sendRaw(std::string bytes, std::unique_ptr<Completion> done);
    // Any thread. Refuses data messages from now on; false when that had
    // already happened.
    bool stopData();
    void startData();
    // Io thread. Closes the socket; waiting completions fail.
    void close();
    // Io thread. How long the write under way has been going; zero when idle.
    std::chrono::steady_clock::duration busyFor() const;

private:
    void appendFrame(unsigned char opcode, const char *data, std::size_t len);
    void sendNowLocked();
    void flush();
    void onFlushed(boost::beast::error_code ec, std::size_t bytes);
    void failLocked();
    void takeDoneLocked(std::deque<std::unique_ptr<Completion>> &out, bool all);
    static void finish(std::deque<std::unique_ptr<Completion>> &done, boost::beast::error_code ec);

    boost::asio::ip::tcp::socket &socket_;
    const std::size_t maxBytes_;
    const std::size_t maxMessages_;
    std::weak_ptr<void> owner_;
    std::function<void()> onFlushStart_;
    std::function<void()> onFailure_;

    mutable std::mutex mutex_;
    std::string pending_;            // framed bytes waiting for the next write
    std::size_t pendingMessages_ = 0;
    std::string inFlight_;           // the write under way; the io thread's alone
    std::size_t inFlightMessages_ = 0;
    bool writing_ = false;           // a write on the io thread is posted or under way
    bool dataOpen_ = false;
    bool closed_ = false;
    std::uint64_t submitted_ = 0;    // bytes ever framed
    std::uint64_t written_ = 0;      // of those, bytes on the wire
    std::deque<std::pair<std::uint64_t, std::unique_ptr<Completion>>> waiting_;
    std::chrono::steady_clock::time_point flushStarted_;
    std::uint64_t maskState_;
};

#endif
