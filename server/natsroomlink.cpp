#include "natsroomlink.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <vector>

#include <json/json.h>

#include "hub.h"
#include "randomuuid.h"

namespace {

const char *const BUCKET = "mivo_room";
const char *const RELAY_SUBJECT = "mivo.room.relay";
const char *const BEAT_SUBJECT = "mivo.room.beat";
// Bounds each JetStream request, so a lost server stalls the worker briefly.
constexpr int64_t REQUEST_WAIT_MS = 2000;
constexpr int64_t WATCH_POLL_MS = 200;
// A relayed header (kind, target, node) is small; anything larger is not ours.
constexpr std::size_t MAX_RELAY_HEADER = 64 * 1024;

std::string compact(const Json::Value &value)
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b.settings_["indentation"] = "";
        b.settings_["emitUTF8"] = true;
        return b;
    }();
    return Json::writeString(builder, value);
}

bool parseObject(const char *begin, const char *end, Json::Value &root)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["stackLimit"] = 8;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(begin, end, &root, &errors) && root.isObject();
    } catch (const Json::Exception &) {
        return false;
    }
}

std::string stringAt(const Json::Value &object, const char *key)
{
    const Json::Value &value = object[key];
    return value.isString() ? value.asString() : std::string();
}

std::string statusText(natsStatus status)
{
    const char *last = nats_GetLastError(nullptr);
    return std::string(natsStatus_GetText(status)) + (last != nullptr && *last != '\0' ? std::string(": ") + last : "");
}

} // namespace

NatsRoomLink::NatsRoomLink(Hub &hub, const ServerOptions &options)
    : hub_(hub)
    , options_(options)
    , nodeName_(options.nodeName.empty() ? "node-" + randomUuid().substr(0, 8) : options.nodeName)
{
}

NatsRoomLink::~NatsRoomLink()
{
    {
        std::lock_guard<std::mutex> lock(beatMutex_);
        beating_ = false;
    }
    beatStop_.notify_all();
    if (beater_.joinable())
        beater_.join();
    watching_ = false;
    if (watcher_.joinable())
        watcher_.join();
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        stopping_ = true;
    }
    jobsReady_.notify_all();
    // The worker finishes what is queued: users who left on the way out are withdrawn.
    if (worker_.joinable())
        worker_.join();
    if (relaySubscription_ != nullptr)
        natsSubscription_Unsubscribe(relaySubscription_);
    if (beatSubscription_ != nullptr)
        natsSubscription_Unsubscribe(beatSubscription_);
    if (connection_ != nullptr)
        natsConnection_Close(connection_);
    natsSubscription_Destroy(relaySubscription_);
    natsSubscription_Destroy(beatSubscription_);
    kvStore_Destroy(bucket_);
    jsCtx_Destroy(jetStream_);
    natsConnection_Destroy(connection_);
    natsOptions_Destroy(natsOptions_);
}

bool NatsRoomLink::start(std::string &error)
{
    natsStatus status = natsOptions_Create(&natsOptions_);
    if (status == NATS_OK)
        status = natsOptions_SetURL(natsOptions_, options_.cluster.c_str());
    if (status == NATS_OK)
        status = natsOptions_SetName(natsOptions_, ("chat_server " + nodeName_).c_str());
    // Our own texts and heartbeats are not news to us.
    if (status == NATS_OK)
        status = natsOptions_SetNoEcho(natsOptions_, true);
    if (status == NATS_OK)
        status = natsOptions_SetTimeout(natsOptions_, REQUEST_WAIT_MS);
    if (status == NATS_OK)
        status = natsOptions_SetMaxReconnect(natsOptions_, -1);
    if (status == NATS_OK)
        status = natsOptions_SetReconnectWait(natsOptions_, 250);
    // A link that goes quiet without closing must be noticed about as soon as
    // the other nodes give up on us, not after the client's default two minutes.
    if (status == NATS_OK)
        status = natsOptions_SetPingInterval(
            natsOptions_, std::max<int64_t>(100, options_.nodeExpiry.count() / 2));
    if (status == NATS_OK)
        status = natsOptions_SetMaxPingsOut(natsOptions_, 2);
    if (status == NATS_OK)
        status = natsOptions_SetDisconnectedCB(natsOptions_, &NatsRoomLink::onDisconnected, this);
    if (status == NATS_OK)
        status = natsOptions_SetReconnectedCB(natsOptions_, &NatsRoomLink::onReconnected, this);
    if (status == NATS_OK)
        status = natsConnection_Connect(&connection_, natsOptions_);
    jsOptions jsOpts;
    if (status == NATS_OK)
        status = jsOptions_Init(&jsOpts);
    if (status == NATS_OK) {
        jsOpts.Wait = REQUEST_WAIT_MS;
        status = natsConnection_JetStream(&jetStream_, connection_, &jsOpts);
    }
    if (status == NATS_OK && js_KeyValue(&bucket_, jetStream_, BUCKET) != NATS_OK) {
        kvConfig config;
        kvConfig_Init(&config);
        config.Bucket = BUCKET;
        config.History = 1;
        config.StorageType = js_FileStorage;
        status = js_CreateKeyValue(&bucket_, jetStream_, &config);
    }
    if (status == NATS_OK)
        status = natsConnection_Subscribe(&relaySubscription_, connection_, RELAY_SUBJECT, &NatsRoomLink::onRelay, this);
    if (status == NATS_OK)
        status = natsConnection_Subscribe(&beatSubscription_, connection_, BEAT_SUBJECT, &NatsRoomLink::onBeat, this);
    if (status != NATS_OK) {
        error = statusText(status);
        return false;
    }
    watching_ = true;
    beating_ = true;
    worker_ = std::thread([this] { work(); });
    watcher_ = std::thread([this] { watch(); });
    beater_ = std::thread([this] { beat(); });
    log("node " + nodeName_ + " joined the room at " + options_.cluster);
    return true;
}

void NatsRoomLink::share(const ChatRoom::Outcome &outcome)
{
    if (!outcome.relay.kind.empty() && linked()) {
        // Published at once, under the hub's lock, so texts keep their order.
        Json::Value header(Json::objectValue);
        header["node"] = nodeName_;
        header["kind"] = outcome.relay.kind;
        header["target"] = outcome.relay.target;
        const std::string data = compact(header) + '\n' + *outcome.relay.message;
        natsConnection_Publish(connection_, RELAY_SUBJECT, data.data(), static_cast<int>(data.size()));
    }
    if (!outcome.joined.uuid.empty()) {
        ChatRoom::Presence user = outcome.joined;
        post([this, user] { publish(user); });
    }
    if (!outcome.left.empty()) {
        std::string uuid = outcome.left;
        post([this, uuid] { withdraw(uuid); });
    }
}

void NatsRoomLink::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    jobsReady_.notify_one();
}

void NatsRoomLink::work()
{
    auto nextExpiry = std::chrono::steady_clock::now();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(jobsMutex_);
            jobsReady_.wait_until(lock, nextExpiry, [this] { return stopping_ || !jobs_.empty(); });
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            } else if (stopping_) {
                return;
            }
        }
        if (job)
            job();
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextExpiry) {
            expire();
            nextExpiry = now + options_.heartbeat;
        }
    }
}

void NatsRoomLink::watch()
{
    kvWatcher *watcher = nullptr;
    std::unordered_set<std::string> initial;
    bool initialDone = false;
    while (watching_) {
        if (watcher == nullptr || rewatch_.exchange(false)) {
            kvWatcher_Destroy(watcher);
            watcher = nullptr;
            if (kvStore_WatchAll(&watcher, bucket_, nullptr) != NATS_OK) {
                watcher = nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(WATCH_POLL_MS));
                continue;
            }
            initial.clear();
            initialDone = false;
        }
        kvEntry *entry = nullptr;
        const natsStatus status = kvWatcher_Next(&entry, watcher, WATCH_POLL_MS);
        if (status == NATS_TIMEOUT)
            continue;
        if (status != NATS_OK) {
            // Begin again from the bucket's present state.
            rewatch_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(WATCH_POLL_MS));
            continue;
        }
        if (entry == nullptr) {
            initialDone = true;
            post([this, keys = std::move(initial)] { resynced(keys); });
            initial.clear();
            continue;
        }
        Change change;
        change.key = kvEntry_Key(entry);
        change.revision = kvEntry_Revision(entry);
        change.removed = kvEntry_Operation(entry) != kvOp_Put;
        if (!change.removed) {
            const char *value = static_cast<const char *>(kvEntry_Value(entry));
            change.value.assign(value != nullptr ? value : "", static_cast<std::size_t>(kvEntry_ValueLen(entry)));
            if (!initialDone)
                initial.insert(change.key);
        }
        kvEntry_Destroy(entry);
        post([this, change = std::move(change)] { apply(change); });
    }
    kvWatcher_Destroy(watcher);
}

void NatsRoomLink::publish(const ChatRoom::Presence &user)
{
    ChatRoom::Presence &mine = mine_[user.uuid];
    const std::uint64_t known = mine.uuid.empty() ? UINT64_MAX : mine.order;
    mine = user;
    if (mine.order == UINT64_MAX)
        mine.order = known;
    if (!connected_)
        return;
    Json::Value value(Json::objectValue);
    value["node"] = nodeName_;
    value["fd"] = mine.fd;
    value["nickname"] = mine.nickname;
    value["uuid"] = mine.uuid;
    // Only when set: nodes that know nothing of accounts read the record as before.
    if (mine.verified)
        value["verified"] = true;
    // A rename keeps the place of the first join.
    if (mine.order != UINT64_MAX)
        value["since"] = Json::UInt64(mine.order);
    const std::string text = compact(value);
    const natsStatus status = kvStore_PutString(nullptr, bucket_, mine.uuid.c_str(), text.c_str());
    if (status != NATS_OK)
        log("cannot share the presence of " + mine.uuid + ": " + statusText(status));
}

void NatsRoomLink::withdraw(const std::string &uuid)
{
    mine_.erase(uuid);
    if (!connected_)
        return;
    const natsStatus status = kvStore_Delete(bucket_, uuid.c_str());
    if (status != NATS_OK)
        log("cannot withdraw the presence of " + uuid + ": " + statusText(status));
}

void NatsRoomLink::apply(const Change &change)
{
    const auto mine = mine_.find(change.key);
    if (change.removed) {
        if (mine != mine_.end()) {
            // Taken for dead by mistake (a slow heartbeat): still here.
            publish(mine->second);
            return;
        }
        const auto known = view_.find(change.key);
        if (known != view_.end()) {
            view_.erase(known);
            hub_.remoteLeft(change.key);
        }
        return;
    }
    Json::Value value;
    if (!parseObject(change.value.data(), change.value.data() + change.value.size(), value))
        return;
    const std::string node = stringAt(value, "node");
    const Json::Value &since = value["since"];
    const std::uint64_t order = since.isUInt64() && since.asUInt64() > 0 ? since.asUInt64() : change.revision;
    if (node == nodeName_) {
        if (mine == mine_.end()) {
            // Left by an earlier run of this node, or left while NATS was away.
            if (connected_)
                kvStore_Delete(bucket_, change.key.c_str());
            return;
        }
        mine->second.order = order;
        hub_.placed(change.key, order);
        return;
    }
    const Json::Value &fd = value["fd"];
    ChatRoom::Presence user;
    user.fd = fd.isInt() ? fd.asInt() : 0;
    user.uuid = change.key;
    user.nickname = stringAt(value, "nickname");
    user.order = order;
    const Json::Value &verified = value["verified"];
    user.verified = verified.isBool() && verified.asBool();
    if (node.empty() || stringAt(value, "uuid") != change.key)
        return;
    view_[change.key] = Known{node, false};
    {
        std::lock_guard<std::mutex> lock(heardMutex_);
        heard_.emplace(node, std::chrono::steady_clock::now());
    }
    hub_.remoteJoined(user);
}

void NatsRoomLink::resynced(const std::unordered_set<std::string> &keys)
{
    for (auto it = view_.begin(); it != view_.end();) {
        if (keys.count(it->first) == 0 && absent(it->first)) {
            const std::string uuid = it->first;
            it = view_.erase(it);
            hub_.remoteLeft(uuid);
        } else {
            ++it;
        }
    }
    // Presence that the bucket lost (or never got while NATS was away) is put back.
    std::vector<ChatRoom::Presence> missing;
    for (const auto &entry : mine_) {
        if (keys.count(entry.first) == 0)
            missing.push_back(entry.second);
    }
    for (const ChatRoom::Presence &user : missing)
        publish(user);
}

bool NatsRoomLink::absent(const std::string &key)
{
    // A key put again while a watch begins can miss its first snapshot and
    // come just after it; only a key the bucket does not hold now has left.
    kvEntry *entry = nullptr;
    const natsStatus status = kvStore_Get(&entry, bucket_, key.c_str());
    kvEntry_Destroy(entry);
    return status == NATS_NOT_FOUND;
}

void NatsRoomLink::reconnected()
{
    connected_ = true;
    // Renames made while away reach the bucket; a new watch then settles the rest.
    std::vector<ChatRoom::Presence> users;
    for (const auto &entry : mine_)
        users.push_back(entry.second);
    for (const ChatRoom::Presence &user : users)
        publish(user);
    rewatch_ = true;
}

void NatsRoomLink::beat()
{
    std::unique_lock<std::mutex> lock(beatMutex_);
    do {
        if (linked())
            natsConnection_PublishString(connection_, BEAT_SUBJECT, nodeName_.c_str());
    } while (!beatStop_.wait_for(lock, options_.heartbeat, [this] { return !beating_; }));
}

bool NatsRoomLink::linked() const
{
    // Texts and beats are dropped while NATS is away, not kept for it and
    // delivered late, after what their readers have seen since. The connection
    // is asked, not `online_`: its callbacks run a little after it changes.
    return natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED;
}

void NatsRoomLink::expire()
{
    // Silence while we were away, or before the worker took in our return, says nothing.
    if (!connected_ || !online_)
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto silent = [&](const auto &node) { return now - node.second > options_.nodeExpiry; };
    {
        std::lock_guard<std::mutex> lock(heardMutex_);
        if (std::none_of(heard_.begin(), heard_.end(), silent))
            return;
    }
    // A link that went quiet without closing makes every other node look
    // silent: make sure NATS still answers us before we drop anybody.
    if (natsConnection_FlushTimeout(connection_, options_.heartbeat.count()) != NATS_OK)
        return;
    std::vector<std::string> dead;
    {
        std::lock_guard<std::mutex> lock(heardMutex_);
        for (auto it = heard_.begin(); it != heard_.end();) {
            if (silent(*it)) {
                dead.push_back(it->first);
                it = heard_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::string &node : dead) {
        std::vector<std::string> gone;
        for (const auto &entry : view_) {
            if (entry.second.node == node)
                gone.push_back(entry.first);
        }
        if (!gone.empty())
            log("node " + node + " is silent; dropping its " + std::to_string(gone.size()) + " users");
        for (const std::string &uuid : gone) {
            view_.erase(uuid);
            hub_.remoteLeft(uuid);
            kvStore_Delete(bucket_, uuid.c_str());
        }
    }
}

void NatsRoomLink::log(const std::string &line) const
{
    // Faults of the room are told even to a quiet server.
    std::cerr << ("chat_server: " + line + "\n") << std::flush;
}

void NatsRoomLink::onRelay(natsConnection *, natsSubscription *, natsMsg *msg, void *self)
{
    auto *link = static_cast<NatsRoomLink *>(self);
    const char *data = natsMsg_GetData(msg);
    const std::size_t size = static_cast<std::size_t>(natsMsg_GetDataLength(msg));
    const char *end = data + size;
    const char *newline = data;
    while (newline != end && *newline != '\n' && newline - data < static_cast<std::ptrdiff_t>(MAX_RELAY_HEADER))
        ++newline;
    Json::Value header;
    if (newline != end && *newline == '\n' && parseObject(data, newline, header)) {
        const std::string kind = stringAt(header, "kind");
        if (kind == "toall" || kind == "to" || kind == "toUUID")
            link->hub_.relayed(kind, stringAt(header, "target"), std::make_shared<const std::string>(newline + 1, end));
    }
    natsMsg_Destroy(msg);
}

void NatsRoomLink::onBeat(natsConnection *, natsSubscription *, natsMsg *msg, void *self)
{
    auto *link = static_cast<NatsRoomLink *>(self);
    std::string node(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
    natsMsg_Destroy(msg);
    std::lock_guard<std::mutex> lock(link->heardMutex_);
    link->heard_[node] = std::chrono::steady_clock::now();
}

void NatsRoomLink::onDisconnected(natsConnection *, void *self)
{
    auto *link = static_cast<NatsRoomLink *>(self);
    if (!link->watching_)
        return;
    link->log("lost NATS at " + link->options_.cluster + "; serving local users only until it is back");
    link->online_ = false;
    link->post([link] { link->connected_ = false; });
}

void NatsRoomLink::onReconnected(natsConnection *, void *self)
{
    auto *link = static_cast<NatsRoomLink *>(self);
    link->log("NATS is back; rejoining the room");
    // Nobody could be heard while we were away: every node gets a fresh term,
    // before any expiry check can see us online again.
    {
        std::lock_guard<std::mutex> lock(link->heardMutex_);
        const auto now = std::chrono::steady_clock::now();
        for (auto &entry : link->heard_)
            entry.second = now;
    }
    link->online_ = true;
    link->post([link] { link->reconnected(); });
}
