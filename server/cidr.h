#ifndef CIDR_H
#define CIDR_H

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

// A network in CIDR notation ("10.0.0.0/8", "fd00::/8", or one address).
// IPv4 addresses seen through an IPv6 socket (::ffff:a.b.c.d) count as IPv4.
class Cidr
{
public:
    // False, with `error` set, for anything but an address with an optional /prefix.
    static bool parse(const std::string &text, Cidr &out, std::string &error);
    static bool parseList(const std::vector<std::string> &texts, std::vector<Cidr> &out, std::string &error);
    static bool anyContains(const std::vector<Cidr> &networks, const boost::asio::ip::address &address);

    bool contains(const boost::asio::ip::address &address) const;

private:
    boost::asio::ip::address network_;
    unsigned prefix_ = 0;
};

#endif // CIDR_H
