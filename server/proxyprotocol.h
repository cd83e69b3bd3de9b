#ifndef PROXYPROTOCOL_H
#define PROXYPROTOCOL_H

#include <cstddef>
#include <string>

#include <boost/asio/ip/tcp.hpp>

// The header a TCP load balancer puts before a client's bytes to name the
// client (HAProxy's PROXY protocol, text version 1 and binary version 2).
class ProxyProtocol
{
public:
    enum class Status { Incomplete, Invalid, Done };

    struct Result
    {
        Status status = Status::Incomplete;
        // Incomplete: bytes still to read, at least; Done: the header's length.
        std::size_t bytes = 0;
        // Done: whether the header names a client (not so for health checks
        // and unknown families, which stand for the balancer itself).
        bool named = false;
        boost::asio::ip::tcp::endpoint client;
        // Invalid: why.
        std::string error;
    };

    // Reads the header at the start of `data`; never reads past what it needs.
    static Result parse(const unsigned char *data, std::size_t size);

    // Longest header accepted (version 2 with its extensions).
    static constexpr std::size_t kMaxHeader = 16 + 512;
    static constexpr std::size_t kMaxV1 = 107;
};

#endif // PROXYPROTOCOL_H
