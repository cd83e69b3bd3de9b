#ifndef HUB_H
#define HUB_H

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "chatroom.h"

class Session;

// Joins the room logic to the live sessions: every room step runs under one
// lock and its messages are queued to the sessions before the lock is released,
// so each connection sees messages in the room's order.
class Hub
{
public:
    Hub(std::size_t maxMessage, bool quiet);

    std::size_t maxMessage() const { return maxMessage_; }
    // Bytes a connection may have waiting to be written before it is cut off.
    std::size_t queueLimit() const;

    // Registers a session that finished its handshake; 0 means refused.
    int add(const std::shared_ptr<Session> &session);
    void receive(int connection, const std::string &text);
    void remove(int connection);

    // Closes every session as "going away"; `whenEmpty` runs once none is left.
    void closeAll(std::function<void()> whenEmpty);

    void debug(const std::string &line) const;

private:
    void dispatch(const ChatRoom::Outcome &outcome);

    const std::size_t maxMessage_;
    const bool quiet_;
    std::mutex mutex_;
    ChatRoom room_;
    std::map<int, std::weak_ptr<Session>> sessions_;
    bool closing_ = false;
    std::function<void()> whenEmpty_;
};

#endif // HUB_H
