#include "tcpcounters.h"

// The kernel's own struct: glibc's copy lacks the byte counters. Kept apart
// from netinet/tcp.h, which declares a struct of the same name.
#include <linux/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <cstddef>

long TcpCounters::bytesReceived(int fd)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return -1;
    return static_cast<long>(info.tcpi_bytes_received);
}
