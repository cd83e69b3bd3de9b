// Collects what the library reports through its C callbacks.
#ifndef TESTS_WEBSOCKET_RECORDER_H
#define TESTS_WEBSOCKET_RECORDER_H

#include "libwebsocket.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How a connection ended, as the library reports it through the data
// callback (kind WS_KIND_CLOSE) just before the close callback.
struct Ending
{
    int code; // -1: not reported
    std::string reason;
    int reports;
};

struct Received
{
    WebsocketData_Type kind;
    std::string data;
    std::thread::id thread;
};

class Recorder
{
public:
    static Recorder &instance();

    static int onData(int fd, WebsocketData_Type kind, char *data, unsigned int len);
    static int onClose(int fd);

    // Runs inside the data callback, on the library's thread.
    void setHook(std::function<void(int, const Received &)> hook);

    // Bounded waits; they return what has arrived by then.
    std::vector<Received> waitMessages(int fd, std::size_t count, int timeoutMs = 15000);
    int waitCloses(int fd, int timeoutMs = 15000);
    std::vector<Received> messages(int fd);
    int closes(int fd);
    Ending ending(int fd);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, std::vector<Received>> messages_;
    std::map<int, int> closes_;
    std::map<int, std::vector<std::string>> endings_;
    std::function<void(int, const Received &)> hook_;
};

#endif
