#ifndef LISTENSOCKET_H
#define LISTENSOCKET_H

#include <string>

#include <boost/asio/ip/tcp.hpp>

// Opening a listening acceptor, the same for the chat and the admin port.
class ListenSocket
{
public:
    // Opens, binds and listens; false with the reason in `error`.
    static bool open(boost::asio::ip::tcp::acceptor &acceptor, const boost::asio::ip::tcp::endpoint &endpoint,
                     std::string &error);
};

#endif // LISTENSOCKET_H
