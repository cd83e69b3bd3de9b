// Leaves the process while connections are alive, in the ways programs do.
// Usage: ws_exit_probe PORT return|exit-in-callback|exit-while-receiving [ADDRESS]
#include "libwebsocket.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<int> received{0};
std::vector<std::string> *globalLog = new std::vector<std::string>;
bool exitInCallback = false;

int onData(int, WebsocketData_Type, char *, unsigned int)
{
    ++received;
    if (exitInCallback)
        std::exit(0);
    return 0;
}

int onClose(int)
{
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    const char *address = argc == 4 ? argv[3] : "127.0.0.1";
    const int port = std::atoi(argv[1]);
    const std::string mode = argv[2];
    exitInCallback = mode == "exit-in-callback";
    const char *path = mode == "exit-while-receiving" ? "/big" : "/echo";
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        const int fd = client_init(address, port, path, &onData, &onClose);
        if (fd <= 0)
            return 3;
        fds.push_back(fd);
    }
    const std::string text(10000, 'e');
    for (int round = 0; round < 100; ++round)
        for (int fd : fds)
            webSocket_send(fd, text.data(), static_cast<int>(text.size()), 1, WS_KIND_TEXT);
    if (exitInCallback) {
        // The callback ends the process; this is only a bound.
        webSocket_delayms(15000);
        return 4;
    }
    globalLog->push_back("leaving");
    return 0;
}
