// Placeholder until the Beast transport lands: every connection attempt fails.
#include "libwebsocket.h"

#include <chrono>
#include <thread>

#define WS_API extern "C" __attribute__((visibility("default")))

WS_API int client_init(const char *, int, const char *, WebSocketDataCallback, WebSocketCloseCallback)
{
    return -1;
}

WS_API int webSocket_send(int, const char *, int, int, WebsocketData_Type)
{
    return -1;
}

WS_API void webSocket_delayms(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

WS_API int webSocket_close(int)
{
    return -1;
}
