#ifndef SESSION_H
#define SESSION_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "backlog.h"
#include "hub.h"
#include "meteredstream.h"
#include "metrics.h"
#include "outgoing.h"
#include "outqueue.h"

class Hub;
class OriginCheck;
class ServerState;
class WriterKicks;

// One WebSocket connection. Every operation on the stream runs on the
// session's loop, one thread. The next message is read only while what this connection
// caused to be queued (its backlog) and the room's total are within bounds, so
// a burst slows its sender. As a receiver it is closed ("too slow") once more
// than its bound waits for it, and cut off when bytes wait and no write
// completes for the stall time.
class Session : public std::enable_shared_from_this<Session>
{
public:
    // With `tls`, the connection speaks TLS before the WebSocket handshake.
    // `socket` was admitted; the session gives its place back when it goes.
    Session(boost::asio::ip::tcp::socket &&socket, std::shared_ptr<ServerState> state,
            std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
    ~Session();

    // Before run(): the client a balancer's PROXY header named, and the
    // check of the Origin header.
    void setPeer(const boost::asio::ip::tcp::endpoint &client);
    void checkOrigins(std::shared_ptr<const OriginCheck> origins) { origins_ = std::move(origins); }

    void run();
    // Safe from any thread. An idle writer is started along with the others
    // `kicks` gathers.
    void send(Outgoing message, WriterKicks &kicks);
    // Writes what waits; on the loop this connection lives on.
    void startWriting();
    // Only once its loop has stopped: lets go of the handlers the stream keeps.
    void dropHandlers() { ws_.next_layer().dropHandlers(); }
    // Safe from any thread: whether this receiver fell behind the room.
    void recheckLag() { out_.recheck(); }
    // Closes as "going away"; a connection still in its handshake is dropped at once.
    void shutdown();
    // Closes as a policy violation (1008): the client kept on over its limits.
    // Safe from any thread.
    void refuse();

    const std::shared_ptr<Backlog> &backlog() const { return backlog_; }

private:
    void onRun();
    void onTlsHandshake(boost::beast::error_code ec);
    void startAccept();
    void onRequest(boost::beast::error_code ec, std::size_t bytes);
    void onAccept(boost::beast::error_code ec);
    void readOrWait();
    // Starts the writers this connection's messages woke, unless the next
    // message is already buffered: what one read brought goes out together.
    void wakeWriters(unsigned long long socketReadsBefore);
    void onHeld(boost::beast::error_code ec);
    void awaitCheck(Hub::PendingCheck check);
    void onChecked(const std::string &nickname, PasswordChecker::Verdict verdict);
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void writeNext();
    void onWrite(boost::beast::error_code ec, std::size_t bytes);
    void watchStall();
    void onStallCheck(boost::beast::error_code ec);
    void onTooSlow();
    void onShutdown();
    void doClose();
    void onClose(boost::beast::error_code ec);
    void abort(const std::string &why);
    void openFailed();
    void end(const std::string &why);
    void dropQueued();
    std::string name() const;

    boost::beast::websocket::stream<MeteredStream> ws_;
    const std::shared_ptr<ServerState> state_;
    Hub &hub_;
    std::string peer_;
    boost::asio::ip::address address_;
    bool opened_ = false;
    bool tls_ = false;
    // Plain WebSocket from another machine: no password is taken over it.
    bool plainRemote_ = false;
    // A join's password is being checked; nothing more is read meanwhile, so
    // requests are still answered in order.
    bool checking_ = false;
    std::shared_ptr<Backlog> backlog_;
    boost::beast::flat_buffer buffer_;
    std::shared_ptr<const OriginCheck> origins_;
    std::unique_ptr<boost::beast::http::request_parser<boost::beast::http::empty_body>> request_;
    int connection_ = 0;
    // In the room, until the session ends.
    bool seated_ = false;
    bool reading_ = false;
    bool closing_ = false;
    bool ended_ = false;

    // Writers woken by this connection's messages, not started yet.
    WriterKicks woken_;

    // Shared with the threads that queue messages.
    OutQueue out_;
    boost::beast::websocket::close_reason closeFrame_{boost::beast::websocket::close_code::going_away};
    // Messages in the write under way, and when the oldest of them was read.
    std::size_t batchMessages_ = 0;

    // The frames being written, gathered into one write.
    std::vector<Frame> frames_;
    bool writing_ = false;
    std::chrono::steady_clock::time_point batchSince_;
    Metrics::Reason closeReason_ = Metrics::Reason::Peer;

    boost::asio::steady_timer stallTimer_;
    boost::asio::steady_timer heldTimer_;
    bool held_ = false;
    bool heldTimerArmed_ = false;
    bool stallWatched_ = false;
    unsigned long long writesDone_ = 0;
    unsigned long long writesSeen_ = 0;
};

#endif // SESSION_H
