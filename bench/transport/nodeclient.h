// The same work through a Node `ws` client, when node and the package are
// installed (bench/transport/node: `npm install`); never needed otherwise.
#ifndef BENCH_TRANSPORT_NODECLIENT_H
#define BENCH_TRANSPORT_NODECLIENT_H

#include <string>

class NodeClient
{
public:
    // Empty when usable, else why not.
    static std::string unavailable();

    // Seconds for `count` messages in `mode` ("roundtrip" or "oneway");
    // `confirmed` is what the peer counted (one-way) or `count`.
    static double run(unsigned short port, const std::string &mode, long count, long &confirmed);
};

#endif
