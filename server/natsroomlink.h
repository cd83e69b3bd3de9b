#ifndef NATSROOMLINK_H
#define NATSROOMLINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <nats/nats.h>

#include "chatroom.h"
#include "roomlink.h"
#include "serveroptions.h"

class Hub;

// One node of a room shared through NATS. Presence lives in a JetStream
// key-value bucket (one key per online user), whose revisions give the
// room-wide join order and which survives NATS restarts on its file store;
// chat texts for remote users travel on a plain subject, taken by every other
// node once; heartbeats let the living nodes drop a dead node's users.
// The hub's calls only queue work; one worker thread talks to JetStream and
// calls the hub back, so the hub's lock is never held across the network.
class NatsRoomLink : public RoomLink
{
public:
    NatsRoomLink(Hub &hub, const ServerOptions &options);
    ~NatsRoomLink() override;
    NatsRoomLink(const NatsRoomLink &) = delete;
    NatsRoomLink &operator=(const NatsRoomLink &) = delete;

    // Connects, opens the bucket and starts the threads; false with `error`
    // when NATS or JetStream cannot be reached.
    bool start(std::string &error);
    const std::string &nodeName() const { return nodeName_; }

    void share(ChatRoom::Outcome &outcome) override;
    bool linked() const override;

private:
    // One change of the bucket as the watcher saw it.
    struct Change
    {
        std::string key;
        std::string value;
        std::uint64_t revision = 0;
        bool removed = false;
    };
    struct Known
    {
        std::string node;
        bool mine = false;
    };

    void post(std::function<void()> job);
    void work();
    void watch();
    void beat();
    bool live(const std::string &node);

    // Worker thread only, from here on.
    void publish(const ChatRoom::Presence &user);
    void withdraw(const std::string &uuid);
    void apply(const Change &change);
    void resynced(const std::unordered_set<std::string> &keys);
    bool absent(const std::string &key);
    void reconnected();
    void expire();
    void log(const std::string &line) const;

    static void onRelay(natsConnection *, natsSubscription *, natsMsg *msg, void *self);
    static void onBeat(natsConnection *, natsSubscription *, natsMsg *msg, void *self);
    static void onDisconnected(natsConnection *, void *self);
    static void onReconnected(natsConnection *, void *self);

    Hub &hub_;
    const ServerOptions options_;
    const std::string nodeName_;

    natsOptions *natsOptions_ = nullptr;
    natsConnection *connection_ = nullptr;
    jsCtx *jetStream_ = nullptr;
    kvStore *bucket_ = nullptr;
    natsSubscription *relaySubscription_ = nullptr;
    natsSubscription *beatSubscription_ = nullptr;

    std::mutex jobsMutex_;
    std::condition_variable jobsReady_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;

    // Set by the connection callbacks; silence from other nodes while it is
    // false says nothing about them.
    std::atomic<bool> online_{true};
    std::atomic<bool> watching_{false};
    std::atomic<bool> rewatch_{false};
    std::thread watcher_;

    // Heartbeats have their own thread: a worker waiting on JetStream (up to
    // a request's bound, per user it republishes) must not look like a dead node.
    std::mutex beatMutex_;
    std::condition_variable beatStop_;
    bool beating_ = false;
    std::thread beater_;

    // Worker thread only.
    bool connected_ = true;
    std::unordered_map<std::string, Known> view_;
    std::unordered_map<std::string, ChatRoom::Presence> mine_;
    // When each node was last heard of; heartbeats are noted as they arrive,
    // not behind queued bucket work, so a busy node is not taken for dead.
    std::mutex heardMutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> heard_;
};

#endif // NATSROOMLINK_H
