// The kernel's byte counters of one TCP socket.
#ifndef BENCH_TRANSPORT_TCPCOUNTERS_H
#define BENCH_TRANSPORT_TCPCOUNTERS_H

class TcpCounters
{
public:
    // Bytes received on socket `fd` so far; -1 when the kernel does not say.
    static long bytesReceived(int fd);
};

#endif
