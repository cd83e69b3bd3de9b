// The same work through libwebsocket: replies arrive on the library's thread.
#ifndef BENCH_TRANSPORT_LIBCLIENT_H
#define BENCH_TRANSPORT_LIBCLIENT_H

#include "libwebsocket.h"
#include "stagelog.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class LibClient
{
public:
    LibClient(unsigned short port, const std::string &path);
    ~LibClient();

    // Each reply awaited on the calling thread (one hand-over per reply):
    // the data callback copies the reply under a mutex and wakes the caller
    // through a condition variable, the plain way a program waits for it.
    // Marks the stages in `log` when given.
    void roundTrips(const std::string &message, long rounds, StageLog *log = nullptr);
    // Each reply answered with the next message from inside the data
    // callback, as a Node client does; the caller waits for the last one.
    void roundTripsFromCallback(const std::string &message, long rounds);
    // Sends `count` messages (taken from `messages` in turn) back to back
    // and waits until the data callback has seen all their echoes.
    void pipelined(const std::vector<std::string> &messages, long count);
    // Bytes the echo server has received on this connection so far (the
    // wire's size of what was sent, compressed or not).
    long serverBytesReceived();
    // Sends refused because the write queue was full (retried).
    long queueFullRetries() const { return retries_; }

private:
    static int onData(int fd, WebsocketData_Type kind, char *data, unsigned int len);
    static int onClose(int fd);
    void sendAll(const std::string &message);
    // Swaps the reply into `into`: the two strings trade their storage, so
    // waiting costs no allocation per reply, as for the Beast client.
    void waitReply(std::string &into);

    static LibClient *current_;
    int fd_ = -1;
    long retries_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string reply_;
    bool hasReply_ = false;
    bool closed_ = false;
    // Set while roundTripsFromCallback runs; the callback thread alone uses them then.
    const std::string *echoMessage_ = nullptr;
    long echoesLeft_ = 0;
    // Set while pipelined runs: echoes are only counted.
    std::atomic<bool> counting_{false};
    std::atomic<long> counted_{0};
    long countTarget_ = 0;
    std::atomic<StageLog *> log_{nullptr}; // set while roundTrips runs with a log
};

#endif
