#ifndef SERVERLINK_H
#define SERVERLINK_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "backoff.h"
#include "commandinterpreter.h"
#include "libwebsocket.h"
#include "printqueue.h"
#include "serveraddress.h"
#include "silentinput.h"

// The console's connection to the server: sends what the commands ask for,
// tells our own close from the server going away, and after a loss reconnects
// with growing pauses, greeting and joining again under the last nickname.
// Nothing is dropped silently: a command that cannot be sent gets a notice.
class ServerLink
{
public:
    ServerLink(const ServerAddress &address, int pid, Backoff backoff,
               WebSocketDataCallback onData, WebSocketCloseCallback onClose, PrintQueue &out);
    ~ServerLink();
    ServerLink(const ServerLink &) = delete;
    ServerLink &operator=(const ServerLink &) = delete;

    // The first connection, greeting and join (nickname may be null). False when
    // no connection could be made.
    bool open(const char *nickname);
    // One command; Help and Exit are left to the caller (Exit after close()).
    CommandInterpreter::Effect command(const std::string &word);
    // Our own close, sending `word` as the reason when it is fit to send. Waits
    // for the close handshake only briefly.
    void close(const std::string &word);
    // From the close callback: a close we did not ask for starts reconnecting.
    void closed(int fd);
    // The library's close frame for fd, just before closed(fd): says why the
    // current connection ended, unless the user is ending it.
    void closing(int fd, const char *data, unsigned int len);

    // The password every join carries; refused (with a notice) where it would
    // cross the network in the clear. Before open().
    void setPassword(const std::string &password);
    // From the data callback: the server refused our join. For a wrong or
    // missing password the next input line is asked for, unseen, as one.
    void refused(const std::string &reason);
    bool wantsPassword();
    // The line typed after the prompt: joins again with it.
    void givePassword(std::string line);
    // Where a password is typed; may be null (no asking).
    void useInput(SilentInput *input) { m_input = input; }

    static std::string shown(const std::string &word);

private:
    bool adoptLocked(int fd);
    void lostLocked(int fd);
    bool sendLocked(const CommandInterpreter::Frame &frame);
    // Greets and joins under the last nickname.
    void greetLocked();
    void run();

    const std::string m_host;
    const int m_port;
    const int m_pid;
    const bool m_mayCarryPassword;
    SilentInput *m_input = nullptr;
    bool m_wantPassword = false;
    Backoff m_backoff;
    WebSocketDataCallback m_onData;
    WebSocketCloseCallback m_onClose;
    PrintQueue &m_out;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    CommandInterpreter m_commands;
    int m_fd = -1;
    int m_lastClosed = 0;  // descriptors are never reused
    bool m_ending = false; // our own close has begun
    bool m_joined = false;
    std::string m_nickname;
    std::thread m_retry;
    std::thread m_closer;
};

#endif // SERVERLINK_H
