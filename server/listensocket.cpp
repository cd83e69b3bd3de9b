/*
 * Opens, binds and listens in that order, each step running only when the one before succeeded, so
 * `error` holds the first failure's message.
 */
#include "listensocket.h"

#include <boost/system/error_code.hpp>

namespace net = boost::asio;

bool ListenSocket::open(net::ip::tcp::acceptor &acceptor, const net::ip::tcp::endpoint &endpoint, std::string &error)
{
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}
