#ifndef HUB_H
#define HUB_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "accountgate.h"
#include "backlog.h"
#include "chatroom.h"
#include "ledger.h"
#include "roomlink.h"
#include "noticelog.h"
#include "offlinecourier.h"
#include "serveroptions.h"
#include "writerkicks.h"

class Session;

// The room and its fan-out: joins the room logic to the open sessions. Every
// room step runs under one lock and its messages are queued to the sessions
// before the lock is released, so each connection sees messages in the room's
// order. All fan-out passes through `dispatch`. Users joining and leaving are collected in one shared log
// and handed to every receiver at once, shortly after, or earlier to a receiver
// that is sent anything else, so its order is kept.
class Hub
{
public:
    explicit Hub(const ServerOptions &options);
    ~Hub();

    // Makes this hub one node of a room spread over several; its link's
    // threads stop before the hub goes.
    void attach(std::unique_ptr<RoomLink> link);

    // Where the collected notices are handed out from; without one they go at once.
    void useExecutor(boost::asio::any_io_executor executor);

    std::size_t maxMessage() const { return options_.maxMessage; }
    // Bytes one connection may have caused to be queued before it is no longer read.
    std::size_t queueLimit() const;
    std::size_t maxFragments() const { return options_.maxFragments; }
    std::chrono::milliseconds stallTimeout() const { return options_.stallTimeout; }
    std::size_t maxBacklog() const { return options_.maxBacklog; }
    Ledger &ledger() { return ledger_; }

    // Seats a session that finished its handshake; 0 means refused. The
    // session is held by the server's life cycle and removes itself before it goes.
    int add(Session &session);
    // A join that waits for its password check; the session reads nothing
    // more until `finishJoin` has answered it.
    struct PendingCheck
    {
        std::string nickname;
        std::string password;
        std::string hash;
    };
    // `plainRemote`: the sender speaks plain WebSocket from another machine.
    // With `wake`, the writers this woke are left there for the caller to
    // start (after more messages of the same read, say); else they start now.
    std::optional<PendingCheck> receive(int connection, const std::string &text,
                                        const std::shared_ptr<Backlog> &sender, bool plainRemote = false,
                                        WriterKicks *wake = nullptr);
    void finishJoin(int connection, const std::string &nickname, PasswordChecker::Verdict verdict,
                    const std::shared_ptr<Backlog> &sender);
    void remove(int connection);

    // Every receiver looks again whether it fell behind the room; run when a
    // sender is held back. However many senders are held, the room is looked
    // over at most once per `period`.
    void recheckLaggards(std::chrono::steady_clock::duration period);

    // The server stops: users who leave from now on are no news to anyone.
    void stop();

    void debug(const std::string &line) const;
    // Keeps texts for verified accounts that are away in `store`, which
    // outlives the hub and its sessions.
    void keepOffline(OfflineStore *store);
    // Names listed in the gate's file need their password from now on.
    void useAccounts(std::unique_ptr<AccountGate> gate);
    // Null without accounts.
    AccountGate *accounts() { return gate_.get(); }
    // Stops the password checks; their answers are dropped.
    void stopAccounts();
    // A loopback peer counts as another machine. // test hook
    bool loopbackIsRemote() const { return options_.loopbackIsRemote; }

    // Chat requests and joins per connection (see ChatRoom::setRateLimit).
    void setRateLimit(double rate, unsigned burst);

    // The open connections, and closing one as "going away" (for a drain).
    std::vector<int> connectionIds();
    void shutdown(int connection);

    // Users online on this node, and in the whole room.
    std::pair<std::size_t, std::size_t> usersOnline();

    // What other nodes report, delivered to the local users it concerns.
    void remoteJoined(const ChatRoom::Presence &user);
    void remoteLeft(const std::string &uuid);
    void relayed(const std::string &kind, const std::string &target, std::shared_ptr<const std::string> message);
    void placed(const std::string &uuid, std::uint64_t order);
    // Many remote users at once (a node cut off from the room or back in it),
    // in one step: local users get one notice each way.
    void remoteChanged(const std::vector<ChatRoom::Presence> &joined, const std::vector<std::string> &left);

private:
    // Texts are kept for the accounts of the gate in force, if both are set.
    void wireOfflineLocked();
    void dispatch(ChatRoom::Outcome &outcome, const std::shared_ptr<Backlog> &payer, WriterKicks *wake = nullptr);
    void deliver(ChatRoom::Outcome &outcome, const std::shared_ptr<Backlog> &payer);
    void fitConnectionFloor();
    void note(const UserEntryPtr &dropped, const UserEntryPtr &joined, bool newcomer, const std::shared_ptr<Backlog> &payer);
    void handOver(int connection, Session &session);
    void handOverAll();
    // Kept texts: read off the lock a batch at a time, written to the arriving
    // connection before anything live, which waits meanwhile.
    void beginCatchUp(int connection, const std::string &account);
    // Sends, or holds while the connection receives its kept texts.
    void sendTo(int connection, Session &session, Outgoing message);
    void keptRead(int connection, std::uint64_t generation, std::vector<OfflineStore::Waiting> batch);
    void keptWritten(int connection, std::uint64_t generation);
    void readMoreLocked(int connection);
    void keepLater(ChatRoom::Keep keep);
    void keptAnswered(const ChatRoom::Keep &keep, bool stored);

    const ServerOptions options_;
    Ledger ledger_;
    std::mutex mutex_;
    ChatRoom room_;
    std::unique_ptr<RoomLink> link_;
    std::unique_ptr<AccountGate> gate_;
    OfflineStore *offline_ = nullptr;
    std::shared_ptr<OfflineCourier> courier_;
    // A connection receiving its kept texts, and what came for it meanwhile.
    struct CatchUp
    {
        std::uint64_t generation = 0;
        std::string account;
        // The last text handed over.
        std::uint64_t after = 0;
        // Batches handed over and not yet written.
        std::size_t inFlight = 0;
        bool reading = false;
        std::vector<Outgoing> held;
    };
    std::unordered_map<int, CatchUp> catchUps_;
    std::uint64_t catchUpCount_ = 0;
    // Texts handed to the store and not yet answered.
    std::size_t keepsPending_ = 0;
    // Pays for what other nodes send: their senders are not ours to slow down.
    std::shared_ptr<Backlog> remoteBacklog_;
    // Pays for group room notices, collected from many senders.
    std::shared_ptr<Backlog> roomNoticeBacklog_;
    std::unordered_map<int, Session *> sessions_;
    bool stopping_ = false;
    std::atomic<std::chrono::steady_clock::rep> lastRecheck_{0};
    std::shared_ptr<NoticeLog> log_;
    // How far into the log a receiver has been handed; one that is online and
    // not listed starts at the beginning.
    std::unordered_map<int, std::size_t> handed_;
    boost::asio::any_io_executor executor_;
    bool handOverArmed_ = false;
    bool handOverDue_ = false;
    // Writers to start once the current delivery is done.
    WriterKicks kicks_;
};

#endif // HUB_H
