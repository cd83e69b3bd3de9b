#ifndef HUB_H
#define HUB_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "backlog.h"
#include "chatroom.h"
#include "ledger.h"
#include "roomlink.h"
#include "serveroptions.h"

class Session;

// Joins the room logic to the live sessions: every room step runs under one
// lock and its messages are queued to the sessions before the lock is released,
// so each connection sees messages in the room's order. All fan-out passes
// through `dispatch`.
class Hub
{
public:
    explicit Hub(const ServerOptions &options);
    ~Hub();

    // Makes this hub one node of a room spread over several; its link's
    // threads stop before the hub goes.
    void attach(std::unique_ptr<RoomLink> link);

    std::size_t maxMessage() const { return options_.maxMessage; }
    // Bytes one connection may have caused to be queued before it is no longer read.
    std::size_t queueLimit() const;
    std::size_t maxFragments() const { return options_.maxFragments; }
    std::chrono::milliseconds stallTimeout() const { return options_.stallTimeout; }
    Ledger &ledger() { return ledger_; }

    // Counts a connection from `address`; false when that address has its maximum.
    bool admit(const boost::asio::ip::address &address);
    void release(const boost::asio::ip::address &address);

    // A session starts its opening handshake; it ends in `add` or `openFailed`.
    void opening();
    void openFailed();
    // Registers a session that finished its handshake; 0 means refused.
    int add(const std::shared_ptr<Session> &session);
    void receive(int connection, const std::string &text, const std::shared_ptr<Backlog> &sender);
    void remove(int connection);

    // Closes every session as "going away"; `whenEmpty` runs once none is left.
    void closeAll(std::function<void()> whenEmpty);

    void debug(const std::string &line) const;

    // What other nodes report, delivered to the local users it concerns.
    void remoteJoined(const ChatRoom::Presence &user);
    void remoteLeft(const std::string &uuid);
    void relayed(const std::string &kind, const std::string &target, std::shared_ptr<const std::string> message);
    void placed(const std::string &uuid, std::uint64_t order);

private:
    void dispatch(ChatRoom::Outcome &outcome, const std::shared_ptr<Backlog> &payer);
    std::function<void()> takeWhenEmptyLocked();

    const ServerOptions options_;
    Ledger ledger_;
    std::mutex mutex_;
    ChatRoom room_;
    std::unique_ptr<RoomLink> link_;
    // Pays for what other nodes send: their senders are not ours to slow down.
    std::shared_ptr<Backlog> remoteBacklog_;
    std::unordered_map<int, std::shared_ptr<Session>> sessions_;
    bool closing_ = false;
    std::size_t opening_ = 0;
    std::function<void()> whenEmpty_;

    std::mutex addressMutex_;
    std::map<boost::asio::ip::address, std::size_t> perAddress_;
    std::size_t connections_ = 0;
    std::size_t released_ = 0;
};

#endif // HUB_H
