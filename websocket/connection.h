// One client connection: a WebSocket stream run by the io thread, one pending
// read, a queue that callers on any thread hand their messages to, and time
// limits on every step.
#ifndef LIBWEBSOCKET_CONNECTION_H
#define LIBWEBSOCKET_CONNECTION_H

#include "maskkeys.h" // before any Beast WebSocket header

#include "libwebsocket.h"
#include "corkstream.h"
#include "outboundqueue.h"
#include "readturn.h"
#include "timeouts.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    // Largest message accepted from the peer; larger ones fail with 1009.
    static constexpr std::size_t kMaxMessage = 16u * 1024 * 1024;
    // Payload bytes that may wait to be written before sends are refused.
    static constexpr std::size_t kMaxQueuedBytes = 32u * 1024 * 1024;
    static constexpr std::size_t kMaxQueuedMessages = 65536;

    Connection(boost::asio::io_context &ioc, WebSocketDataCallback onData,
               WebSocketCloseCallback onClose);

    // Resolves, connects, with `tls` completes a verified TLS handshake, and
    // completes the opening handshake. Blocks the calling thread, which must
    // not be the io thread; false on any failure, with why (if given) saying
    // what failed: "<step>: <system's words>".
    bool open(const std::string &host, unsigned short port, const std::string &target, bool tls,
              std::string *why = nullptr);

    // Starts reading; `fd` is what callbacks report. `onEnded` runs on the
    // io thread just before the close callback.
    void start(int fd, std::function<void(int)> onEnded);

    // Any thread: writes or queues one message, in the order of the calls.
    // Returns the payload bytes accepted or a negative WS_SEND_* value.
    int send(WebsocketData_Type kind, const char *data, std::size_t len);

    // Drops a reference on the io thread: the stream is destroyed there, never
    // on a caller's thread.
    static void dispose(std::shared_ptr<Connection> self);

    // Starts a clean close after what is already queued; the close is cut
    // after a bound if the peer does not complete it.
    void requestClose();

    // Waits (boundedly) until the close callback has been made.
    bool waitEnded();

private:
    using Stream = boost::beast::websocket::stream<CorkStream>;

    // Where the connection is in its life; each step only moves forward.
    enum class State { Resolving, Connecting, Handshaking, Open, Closing, Ended };

    void onResolve(boost::beast::error_code ec, boost::asio::ip::tcp::resolver::results_type results);
    void onConnect(boost::beast::error_code ec, boost::asio::ip::tcp::endpoint endpoint);
    void onTlsHandshake(boost::beast::error_code ec);
    void startHandshake();
    void onHandshake(boost::beast::error_code ec);
    bool opening() const { return state_ < State::Open; }
    void armStepTimer();
    // step names what failed, for people: "resolve", "connect", "tls",
    // "handshake", "timed out".
    void failOpen(const char *step = "timed out", boost::beast::error_code ec = {});

    void doRead();
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void deliver(boost::beast::error_code ec);

    void wake();
    void drain();
    bool write(const OutboundQueue::Record &record);
    void onPeerClose();

    void armKeepAlive();
    void onWriteStarted();
    void armWriteTimer(std::chrono::steady_clock::duration limit);
    void startClose(const std::string &reason);
    void armCloseGuard();

    CorkStream &wire() { return ws_.next_layer(); }
    // Ends the connection. Gracefully, what the stream has written (a close
    // frame) still leaves, for a bounded time; otherwise the socket is cut.
    enum class End { Graceful, Cut };
    void finish(End how);
    void noteEnd(boost::beast::error_code ec);
    void report();

    // One thread runs every handler, so they never overlap: no strand needed.
    boost::asio::io_context::executor_type executor_;
    boost::asio::ip::tcp::resolver resolver_;
    Stream ws_;
    boost::asio::steady_timer stepTimer_;
    boost::asio::steady_timer writeTimer_;
    boost::asio::steady_timer closeTimer_;
    boost::asio::steady_timer keepAliveTimer_;
    boost::asio::steady_timer lingerTimer_;
    boost::beast::flat_buffer buffer_;
    ReadTurn readTurn_; // buffered messages are read in one turn
    OutboundQueue queue_;

    WebSocketDataCallback onData_;
    WebSocketCloseCallback onClose_;
    const Timeouts limits_;
    std::function<void(int)> onEnded_;

    // Touched only on the io thread.
    State state_ = State::Resolving;
    bool started_ = false;          // `fd_` is known: the end may be reported
    bool writeTimerArmed_ = false;
    bool closeGuardArmed_ = false;
    bool pinged_ = false;           // the peer has been silent for one keep-alive tick
    std::uint64_t bytesSeen_ = 0;
    std::string taken_;             // records taken from the queue
    std::size_t takenAt_ = 0;       // the next one to write
    bool waitingForRoom_ = false;   // drain() stopped until a write ends
    // How the connection ended, as the caller learns it: the peer's close
    // code, the one we failed the connection with, or 1006 for none.
    std::uint16_t endCode_ = 1006;
    std::string endReason_;
    bool endCodeKnown_ = false;
    std::string hostHeader_;
    std::string target_;
    int fd_ = 0;

    std::promise<bool> opened_;
    // Why the open failed; written before opened_ is set to false.
    std::string openError_;
    std::atomic<bool> closeRequested_{false};

    std::mutex endMutex_;
    std::condition_variable endCv_;
    bool endReported_ = false;
};

#endif
