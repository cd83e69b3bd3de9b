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

class OriginCheck;
class WriterKicks;

// One WebSocket connection. Every operation on the stream runs on the
// session's strand. The next message is read only while what this connection
// caused to be queued (its backlog) and the room's total are within bounds, so
// a burst slows its sender. A receiver is cut off only when bytes wait for it
// and no write completes for the stall time.
class Session : public std::enable_shared_from_this<Session>
{
public:
    // With `tls`, the connection speaks TLS before the WebSocket handshake.
    Session(boost::asio::ip::tcp::socket &&socket, Hub &hub,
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
    void awaitCheck(Hub::PendingCheck check);
    void onChecked(const std::string &nickname, PasswordChecker::Verdict verdict);
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void writeNext();
    void onWrite(boost::beast::error_code ec, std::size_t bytes);
    void watchStall();
    void onStallCheck(boost::beast::error_code ec);
    void onShutdown();
    void doClose();
    void onClose(boost::beast::error_code ec);
    void abort(const std::string &why);
    void end(const std::string &why);
    void dropQueued();
    std::string name() const;

    boost::beast::websocket::stream<MeteredStream> ws_;
    Hub &hub_;
    std::string peer_;
    boost::asio::ip::address address_;
    bool counted_ = false;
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
    bool reading_ = false;
    bool closing_ = false;
    bool ended_ = false;

    // Shared with the threads that queue messages.
    std::mutex outMutex_;
    std::deque<Outgoing> queue_;
    bool busy_ = false;
    bool dropped_ = false;
    // When the oldest message not yet taken into a write was read.
    std::chrono::steady_clock::time_point pendingSince_;

    // The messages being written, and their frames, gathered into one write.
    std::vector<Outgoing> batch_;
    std::vector<Frame> frames_;
    bool writing_ = false;
    std::chrono::steady_clock::time_point batchSince_;
    Metrics::Reason closeReason_ = Metrics::Reason::Peer;
    boost::beast::websocket::close_code closeCode_ = boost::beast::websocket::close_code::going_away;

    boost::asio::steady_timer stallTimer_;
    bool stallWatched_ = false;
    unsigned long long writesDone_ = 0;
    unsigned long long writesSeen_ = 0;
};

#endif // SESSION_H
