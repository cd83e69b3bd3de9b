/*
 * Connects through libwebsocket, greets the peer with "hi", and has the data callback write each
 * frame and a newline to stdout; run() polls the shared count of frames left and the closed flag
 * every 10 ms.
 */
#include "libreader.h"

#include "libwebsocket.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {
std::atomic<long> g_left{0};
std::atomic<bool> g_ended{false};

int onData(int, WebsocketData_Type, char *data, unsigned int len)
{
    std::fwrite(data, 1, len, stdout);
    std::fputc('\n', stdout);
    // Flushed once, after the last expected frame.
    if (--g_left == 0)
        std::fflush(stdout);
    return 0;
}

int onClose(int)
{
    g_ended = true;
    return 0;
}
} // namespace

int LibReader::run(unsigned short port, long messages)
{
    g_left = messages;
    const int fd = client_init("127.0.0.1", port, "/null", onData, onClose);
    if (fd <= 0)
        return 1;
    const std::string hi = "hi";
    webSocket_send(fd, hi.data(), int(hi.size()), 1, WS_KIND_TEXT);
    while (!g_ended && g_left > 0)
        webSocket_delayms(10);
    webSocket_delayms(1000000); // the benchmark ends us once it has seen the last message
    return 0;
}
