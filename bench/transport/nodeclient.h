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
    // The command that runs one measurement ("pipelined" or "roundtrip"); it
    // prints "<seconds> <cpu seconds> <echoes>".
    static std::string command(unsigned short port, const std::string &mode, long size, long count);
};

#endif
