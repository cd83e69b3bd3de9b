#ifndef TESTS_SUPPORT_CHATSERVER_H
#define TESTS_SUPPORT_CHATSERVER_H

#include <string>
#include <vector>

#include "childprocess.h"

// chat_server on a free port for one test: started with --port 0 (or the
// port given, to restart one on the same port) and the given options, its
// port read from the "listening on HOST:PORT" line.
class ChatServer
{
public:
    ChatServer(const std::string &program, const std::vector<std::string> &args, int port = 0);

    ChatServer(const ChatServer &) = delete;
    ChatServer &operator=(const ChatServer &) = delete;

    // 0 when the server did not report a port.
    int port() const { return port_; }
    // Sends the signal and waits (bounded) for the exit; the exit status, or -1.
    int stopWith(int signal);

private:
    ChildProcess child_;
    int port_ = 0;
};

#endif // TESTS_SUPPORT_CHATSERVER_H
