#ifndef SESSION_H
#define SESSION_H

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

class Hub;

// One WebSocket connection. Every operation on the stream runs on the
// session's strand: one read is always pending, writes go through a queue
// bounded in bytes, and a peer that does not read fast enough is cut off.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(boost::asio::ip::tcp::socket &&socket, Hub &hub);

    void run();
    // Both are safe from any thread.
    void send(std::shared_ptr<const std::string> text);
    void shutdown();

private:
    void onRun();
    void onAccept(boost::beast::error_code ec);
    void doRead();
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void onSend(std::shared_ptr<const std::string> text);
    void doWrite();
    void onWrite(boost::beast::error_code ec, std::size_t bytes);
    void onShutdown();
    void doClose();
    void onClose(boost::beast::error_code ec);
    void abort(const std::string &why);
    void end(const std::string &why);
    void dropQueued();
    std::string name() const;

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    Hub &hub_;
    std::string peer_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    int connection_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool ended_ = false;
};

#endif // SESSION_H
