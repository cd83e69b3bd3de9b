#ifndef INBOX_H
#define INBOX_H

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "libwebsocket.h"

// What libwebsocket hands to its callbacks, per descriptor, for tests to wait on.
class Inbox
{
public:
    static Inbox &instance();

    static int onData(int fd, WebsocketData_Type kind, char *data, unsigned int len);
    static int onClose(int fd);

    // The next text message of `fd`; false when none came within the bound.
    bool next(int fd, std::string &text, int timeoutMs = 15000);
    // Whether the connection ended within the bound.
    bool waitClosed(int fd, int timeoutMs = 15000);
    int closes(int fd);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, std::deque<std::string>> texts_;
    std::map<int, int> closes_;
};

#endif // INBOX_H
