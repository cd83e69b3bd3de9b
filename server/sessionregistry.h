#ifndef SESSIONREGISTRY_H
#define SESSIONREGISTRY_H

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

class Session;

// Every session from its start to its end, whatever stage it is in (TLS,
// WebSocket handshake, open, closing): the server's life cycle. Holds each one
// until it ends, so a stop reaches all of them, and says when none is left.
class SessionRegistry
{
public:
    // False once the server stops: the session is not started.
    bool enter(const std::shared_ptr<Session> &session);
    // The session ended: no longer held. Safe to call more than once.
    void leave(const Session *session);
    // The session is gone (its destructor).
    void gone(const Session *session);

    // Asks every session to close as "going away"; `whenEmpty` runs once none
    // is left (at once when none is).
    void closeAll(std::function<void()> whenEmpty);
    bool closing() const;
    // Once the loops have stopped: every session still there drops the
    // handlers it keeps (they hold the session itself), and those still held
    // are let go.
    void forgetAll();

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<const Session *, std::shared_ptr<Session>> sessions_;
    // Every session not yet destroyed, ended or not.
    std::unordered_map<const Session *, std::weak_ptr<Session>> alive_;
    bool closing_ = false;
    std::function<void()> whenEmpty_;
};

#endif // SESSIONREGISTRY_H
