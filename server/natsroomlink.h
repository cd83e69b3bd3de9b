#ifndef NATSROOMLINK_H
#define NATSROOMLINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nats/nats.h>

#include "chatroom.h"
#include "roomlink.h"
#include "serveroptions.h"

class Hub;

// One node of a room shared through NATS. Presence lives in a JetStream
// key-value bucket (one key per online user), whose revisions give the
// room-wide join order and which survives NATS restarts on its file store;
// chat texts for remote users travel on a plain subject, taken by every other
// node once; group room members are listed with their presence, and a room's
// texts go once to every other node on the room's own subject; heartbeats let the living nodes drop a dead node's users.
// The hub's calls only queue work; one worker thread talks to JetStream and
// calls the hub back, so the hub's lock is never held across the network.
// Every presence change waits in a pending set until NATS has stored it, and
// the bucket is compared with what this node knows every `reconcile` period,
// so a fault of NATS heals by itself once it ends.
class NatsRoomLink : public RoomLink
{
public:
    NatsRoomLink(Hub &hub, const ServerOptions &options);
    ~NatsRoomLink() override;
    NatsRoomLink(const NatsRoomLink &) = delete;
    NatsRoomLink &operator=(const NatsRoomLink &) = delete;

    // Joins the room, or goes on trying in the background while no NATS
    // server answers; false with `error` when it must not run (credentials
    // refused or unreadable, its node name live elsewhere).
    bool start(std::string &error);
    // Told, once, when a background join finds that this node must not run.
    // It is called under a lock and must only hand the news on.
    void onRefused(std::function<void(const std::string &why)> refused);
    const std::string &nodeName() const { return nodeName_; }

    // JetStream while this node is joined and NATS answers it; null otherwise.
    jsCtx *jetStream() const { return connectionUp() ? jetStream_ : nullptr; }

    void share(ChatRoom::Outcome &outcome) override;
    bool linked() const override;
    bool inSync() const override;

private:
    // One change of the bucket as the watcher saw it.
    struct Change
    {
        std::string key;
        std::string value;
        std::uint64_t revision = 0;
        bool removed = false;
    };
    enum class Joined { Yes, Later, Never };

    void post(std::function<void()> job);
    void work();
    void watch();
    void beat();
    bool connectionUp() const;
    bool live(const std::string &node);
    bool buried(const std::string &node);

    // Worker thread only, from here on.
    Joined join(std::string &error);
    bool openBucket(std::string &error);
    void startThreads();
    void refuse(const std::string &why);
    void checkTwin();
    void publish(const ChatRoom::Presence &user);
    void withdraw(const std::string &uuid);
    void owe(const std::string &uuid);
    void store();
    natsStatus storeOne(const std::string &uuid);
    std::string valueOf(const ChatRoom::Presence &user) const;
    bool parse(const Change &change, ChatRoom::Presence &user) const;
    void apply(const Change &change);
    void resynced(const std::vector<Change> &snapshot);
    bool absent(const std::string &key);
    void reconnected();
    void expire();
    void cutOff();
    void reconcile();
    void log(const std::string &line) const;

    static void onRelay(natsConnection *, natsSubscription *, natsMsg *msg, void *self);
    static void onBeat(natsConnection *, natsSubscription *, natsMsg *msg, void *self);
    static void onNameAsked(natsConnection *, natsSubscription *, natsMsg *msg, void *self);
    static void onDisconnected(natsConnection *, void *self);
    static void onReconnected(natsConnection *, void *self);

    Hub &hub_;
    const ServerOptions options_;
    const std::string nodeName_;
    // The server list as logs may show it.
    const std::string shownUrls_;
    // When this node started (and a random tail): of two nodes of one name,
    // the one that started later gives way.
    const std::string instance_;

    natsOptions *natsOptions_ = nullptr;
    natsConnection *connection_ = nullptr;
    jsCtx *jetStream_ = nullptr;
    kvStore *bucket_ = nullptr;
    natsSubscription *relaySubscription_ = nullptr;
    // Group room texts, on a subject per room.
    natsSubscription *groupSubscription_ = nullptr;
    natsSubscription *beatSubscription_ = nullptr;
    natsSubscription *nameSubscription_ = nullptr;
    // Set once all of the above are made; other threads touch none before.
    std::atomic<bool> ready_{false};

    std::mutex jobsMutex_;
    std::condition_variable jobsReady_;
    std::deque<std::function<void()>> jobs_;
    // `closing_`: no threads are started any more; `stopping_`: the worker ends.
    bool closing_ = false;
    bool stopping_ = false;
    std::thread worker_;
    std::function<void(const std::string &)> refused_;
    std::string refusedWhy_;

    // Set by the connection callbacks; silence from other nodes while it is
    // false says nothing about them.
    std::atomic<bool> online_{true};
    // A whole snapshot of the bucket was taken in since NATS was last lost.
    std::atomic<bool> synced_{false};
    std::atomic<std::int64_t> lostAt_{0};
    std::atomic<bool> watching_{false};
    std::atomic<bool> rewatch_{false};
    std::thread watcher_;

    // Heartbeats have their own thread: a worker waiting on JetStream (up to
    // a request's bound, per user it republishes) must not look like a dead node.
    std::mutex beatMutex_;
    std::condition_variable beatStop_;
    bool beating_ = false;
    std::thread beater_;
    std::atomic<bool> twinTold_{false};

    // Worker thread only.
    bool connected_ = true;
    // Lost NATS for longer than the node expiry: other nodes' users are unlisted.
    bool cutOff_ = false;
    std::chrono::steady_clock::time_point joinAt_;
    std::chrono::milliseconds joinDelay_{0};
    unsigned joinAttempts_ = 0;
    // Nodes taken for dead and not heard of since: their keys may outlive
    // them a little (a delete still waiting), and are not listed again.
    std::unordered_set<std::string> dead_;
    // Other nodes' users as this node lists them.
    std::unordered_map<std::string, ChatRoom::Presence> view_;
    std::unordered_map<std::string, ChatRoom::Presence> mine_;
    // Keys whose state in the bucket is not yet what it should be: a user of
    // `mine_` is put, any other key deleted, so the newest state wins. They
    // are stored in the order this node's users came, which the room keeps.
    std::map<std::uint64_t, std::string> owed_;
    std::unordered_map<std::string, std::uint64_t> owedAt_;
    std::unordered_map<std::string, std::uint64_t> arrival_;
    std::uint64_t arrivals_ = 0;
    std::chrono::steady_clock::time_point storeAt_;
    std::chrono::milliseconds storeDelay_{0};
    bool storeFailing_ = false;
    std::atomic<std::size_t> owedCount_{0};
    std::chrono::steady_clock::time_point reconcileAt_;

    // When each node was last heard of; heartbeats are noted as they arrive,
    // not behind queued bucket work, so a busy node is not taken for dead.
    std::mutex heardMutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> heard_;
};

#endif // NATSROOMLINK_H
