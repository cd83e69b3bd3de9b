// One client connection: a WebSocket stream on its own strand, with a bounded
// write queue, one pending read and time limits on every step.
#ifndef LIBWEBSOCKET_CONNECTION_H
#define LIBWEBSOCKET_CONNECTION_H

#include "libwebsocket.h"
#include "timeouts.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    // Largest message accepted from the peer; larger ones fail with 1009.
    static constexpr std::size_t kMaxMessage = 16u * 1024 * 1024;
    // Payload bytes that may wait in the write queue before sends are refused.
    static constexpr std::size_t kMaxQueuedBytes = 32u * 1024 * 1024;
    static constexpr std::size_t kMaxQueuedMessages = 65536;

    Connection(boost::asio::io_context &ioc, WebSocketDataCallback onData,
               WebSocketCloseCallback onClose);

    // Resolves, connects and completes the opening handshake. Blocks the
    // calling thread, which must not be the io thread; false on any failure.
    bool open(const std::string &host, unsigned short port, const std::string &target);

    // Starts reading; `fd` is what callbacks report. `onEnded` runs on the
    // strand just before the close callback.
    void start(int fd, std::function<void(int)> onEnded);

    // Queues one message (any thread). Returns the payload bytes accepted,
    // or negative when the connection no longer accepts or the queue is full.
    // Takes the caller's reference so that the last one is never dropped
    // outside the strand.
    static int send(std::shared_ptr<Connection> self, WebsocketData_Type kind,
                    const char *data, std::size_t len);

    // Drops a reference on the strand: the stream is destroyed there, never
    // on a caller's thread.
    static void dispose(std::shared_ptr<Connection> self);

    // Starts a clean close after what is already queued; the close is cut
    // after a bound if the peer does not complete it.
    void requestClose();

    // Waits (boundedly) until the close callback has been made.
    bool waitEnded();

private:
    using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

    struct Outgoing
    {
        WebsocketData_Type kind;
        std::string payload;
    };

    void doResolve(const std::string &host, const std::string &port);
    void onResolve(boost::beast::error_code ec, boost::asio::ip::tcp::resolver::results_type results);
    void onConnect(boost::beast::error_code ec, boost::asio::ip::tcp::endpoint endpoint);
    void onHandshake(boost::beast::error_code ec);
    void armStepTimer();
    void failOpen();

    void doRead();
    void onRead(boost::beast::error_code ec, std::size_t bytes);

    void enqueue(Outgoing message);
    void drainInbox();
    void writeNext();
    void onWrite(boost::beast::error_code ec);
    void armWriteTimer(std::chrono::steady_clock::duration limit);
    void startClose(const std::string &reason);
    void armCloseGuard();

    void closeSocket();
    void finish();
    void report();
    void release(std::size_t bytes);

    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::resolver resolver_;
    Stream ws_;
    boost::asio::steady_timer stepTimer_;
    boost::asio::steady_timer writeTimer_;
    boost::asio::steady_timer closeTimer_;
    boost::beast::flat_buffer buffer_;

    WebSocketDataCallback onData_;
    WebSocketCloseCallback onClose_;
    const Timeouts limits_;
    std::function<void(int)> onEnded_;

    // Touched only on the strand.
    std::string hostHeader_;
    std::string target_;
    std::deque<Outgoing> queue_;
    bool openDone_ = false;
    bool writing_ = false;
    bool writeTimerArmed_ = false;
    std::chrono::steady_clock::time_point writeStarted_;
    bool closing_ = false;
    bool closeGuardArmed_ = false;
    bool ended_ = false;
    bool started_ = false;
    int fd_ = 0;

    std::promise<bool> opened_;
    std::atomic<bool> accepting_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<std::size_t> queuedBytes_{0};
    std::atomic<std::size_t> queuedMessages_{0};

    // Sends from callers wait here until the strand takes them; one drain
    // is posted per batch rather than one handler per message.
    std::mutex inboxMutex_;
    std::vector<Outgoing> inbox_;
    bool drainPosted_ = false;

    std::mutex endMutex_;
    std::condition_variable endCv_;
    bool endReported_ = false;
};

#endif
