#ifndef ADMINCONNECTION_H
#define ADMINCONNECTION_H

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "adminserver.h"

// One HTTP connection to the admin endpoint: requests read one at a time,
// each bounded in size and time, answered by the server.
class AdminConnection : public std::enable_shared_from_this<AdminConnection>
{
public:
    AdminConnection(boost::asio::ip::tcp::socket &&socket, std::shared_ptr<const AdminServer> server);
    void run();

private:
    void doRead();
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void onWrite(bool keepAlive, boost::beast::error_code ec, std::size_t bytes);

    boost::beast::tcp_stream stream_;
    std::shared_ptr<const AdminServer> server_;
    boost::beast::flat_buffer buffer_;
    std::unique_ptr<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    AdminServer::Response response_;
};

#endif // ADMINCONNECTION_H
