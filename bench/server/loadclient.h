#ifndef LOADCLIENT_H
#define LOADCLIENT_H

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

// One simulated chat user of the load generator: an asynchronous Beast
// WebSocket client on its own strand that counts what it receives instead of
// parsing it (the kind is found by its key; JSON escapes make that exact).
// Messages are read and scanned in bounded pieces, so thousands of clients
// receiving large user lists keep small buffers and allocate nothing per message.
class LoadClient : public std::enable_shared_from_this<LoadClient>
{
public:
    LoadClient(boost::asio::io_context &ioc, std::size_t maxFd);

    // With `askForUsers`, asks for the user list right after joining, as the
    // desktop client does.
    void start(const boost::asio::ip::tcp::endpoint &server, const std::string &nickname, bool askForUsers = false);
    // Safe from any thread; messages go out in call order.
    void send(std::string text);
    void close();

    std::atomic<bool> open{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> greeted{false};
    std::atomic<std::size_t> chats{0};
    std::atomic<std::size_t> lists{0};
    // Members heard of through "roomMembers" (self included) and "roomjoin", however merged.
    std::atomic<std::size_t> roomKnown{0};
    // Distinct users heard of through "newjoin" and "onlineClients".
    std::atomic<std::size_t> known{0};

private:
    void onConnect(boost::beast::error_code ec);
    void onHandshake(boost::beast::error_code ec);
    void doRead();
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void onSend(std::string text);
    void doWrite();
    void onWrite(boost::beast::error_code ec, std::size_t bytes);
    // Scans what was read of the current message; `done` when it is complete.
    void take(bool done);

    enum class Kind { Unknown, Chat, Greeting, Users, RoomUsers, Other };

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    std::string nickname_;
    bool askForUsers_ = false;
    std::vector<bool> seen_;
    Kind kind_ = Kind::Unknown;
    bool writing_ = false;
};

#endif // LOADCLIENT_H
