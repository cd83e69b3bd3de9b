// The C interface: argument checks, descriptors, and no exception crossing.
#include "libwebsocket.h"

#include "connection.h"
#include "iothread.h"
#include "registry.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <string>
#include <thread>

namespace {

// Close reasons are limited by the protocol and must be valid UTF-8.
constexpr std::size_t kMaxCloseReason = 123;

// Bytes that would corrupt the upgrade request (or its request line).
bool unsafeForRequest(const std::string &text, bool allowSpace)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || (!allowSpace && c == ' '))
            return true;
    }
    return false;
}

// Length of the longest prefix of whole, valid UTF-8 characters within `limit`.
std::size_t validUtf8Prefix(const unsigned char *s, std::size_t len, std::size_t limit)
{
    std::size_t i = 0;
    while (i < len) {
        const unsigned char c = s[i];
        std::size_t n;
        unsigned lo = 0x80, hi = 0xbf;
        if (c < 0x80)
            n = 1;
        else if (c >= 0xc2 && c <= 0xdf)
            n = 2;
        else if (c >= 0xe0 && c <= 0xef) {
            n = 3;
            if (c == 0xe0)
                lo = 0xa0;
            else if (c == 0xed)
                hi = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 4;
            if (c == 0xf0)
                lo = 0x90;
            else if (c == 0xf4)
                hi = 0x8f;
        } else
            break;
        if (i + n > len || i + n > limit)
            break;
        bool ok = true;
        for (std::size_t k = 1; k < n && ok; ++k) {
            const unsigned char d = s[i + k];
            ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xbf);
        }
        if (!ok)
            break;
        i += n;
    }
    return i;
}

bool validUtf8(const char *data, std::size_t len)
{
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    // Plain ASCII, the usual case, eight bytes at a time.
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    return i + validUtf8Prefix(s + i, len - i, len - i) == len;
}

// Removes a leading `scheme` (ASCII letters in any case); true when there was one.
bool takeScheme(std::string &address, const char *scheme)
{
    const std::size_t n = std::strlen(scheme);
    if (address.size() < n || strncasecmp(address.c_str(), scheme, n) != 0)
        return false;
    address.erase(0, n);
    return true;
}

// Why the calling thread's last client_init failed.
thread_local std::string t_openError;

int refuse(const char *why)
{
    t_openError = why;
    return -1;
}

void forget(int fd)
{
    Registry::instance().take(fd);
}

} // namespace

int client_init(const char *host, int port, const char *path,
                WebSocketDataCallback on_data, WebSocketCloseCallback on_close)
{
    try {
        t_openError.clear();
        if (!host || port < 1 || port > 65535)
            return refuse("address: no host or a port outside 1-65535");
        std::string name(host);
        const bool tls = takeScheme(name, "wss://");
        if (!tls)
            takeScheme(name, "ws://");
        if (name.size() > 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        if (name.empty() || unsafeForRequest(name, false))
            return refuse("address: not a host name");
        std::string target = path && *path ? path : "/";
        if (unsafeForRequest(target, false))
            return refuse("address: not a path");

        IoThread &io = IoThread::instance();
        // Opening waits for the io thread, so it cannot run on it.
        if (io.isCurrent() || io.shuttingDown())
            return refuse("not now");
        io.registerExitHandler();
        auto connection = std::make_shared<Connection>(io.context(), on_data, on_close);
        std::string why;
        if (!connection->open(name, static_cast<unsigned short>(port), target, tls, &why)) {
            Connection::dispose(std::move(connection));
            return refuse(why.c_str());
        }
        const int fd = Registry::instance().add(connection);
        connection->start(fd, &forget);
        Connection::dispose(std::move(connection));
        return fd;
    } catch (...) {
        return refuse("internal error");
    }
}

const char *webSocket_openError(void)
{
    return t_openError.c_str();
}

int webSocket_send(int fd, const char *data, int len, int, WebsocketData_Type kind)
{
    try {
        if (len < 0 || (len > 0 && !data))
            return WS_SEND_BAD_ARGUMENT;
        switch (kind) {
        case WS_KIND_TEXT:
        case WS_KIND_BINARY:
        case WS_KIND_PING:
        case WS_KIND_PONG:
        case WS_KIND_CLOSE:
            break;
        default:
            return WS_SEND_BAD_ARGUMENT;
        }
        // The peer would end the connection over it (1007); refuse it here instead.
        if (kind == WS_KIND_TEXT && !validUtf8(data, static_cast<std::size_t>(len)))
            return Registry::instance().use(fd, [](Connection *c) {
                return c ? WS_SEND_INVALID_UTF8 : WS_SEND_BAD_ARGUMENT;
            });
        std::size_t size = static_cast<std::size_t>(len);
        if (kind == WS_KIND_CLOSE)
            size = validUtf8Prefix(reinterpret_cast<const unsigned char *>(data), size, kMaxCloseReason);
        else if (kind == WS_KIND_PING || kind == WS_KIND_PONG)
            size = std::min<std::size_t>(size, 125);
        return Registry::instance().use(fd, [&](Connection *c) {
            if (!c)
                return WS_SEND_BAD_ARGUMENT;
            // Checked inside use(): the exit handler waits for sends in progress.
            if (IoThread::instance().shuttingDown())
                return WS_SEND_CLOSED;
            return c->send(kind, size ? data : "", size);
        });
    } catch (...) {
        return WS_SEND_BAD_ARGUMENT;
    }
}

void webSocket_delayms(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int webSocket_close(int fd)
{
    try {
        auto connection = Registry::instance().take(fd);
        if (!connection)
            return -1;
        connection->requestClose();
        // On the io thread (inside a callback) waiting would block the close
        // itself; once the process exits nobody runs it any more.
        const IoThread &io = IoThread::instance();
        if (!io.isCurrent() && !io.shuttingDown())
            connection->waitEnded();
        Connection::dispose(std::move(connection));
        return 0;
    } catch (...) {
        return -1;
    }
}
