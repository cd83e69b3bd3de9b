#include "natsroomlink.h"
#include "natssubject.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include <json/json.h>

#include "compactjson.h"
#include "hub.h"
#include "log.h"
#include "natsurls.h"
#include "randomuuid.h"

namespace {

const char *const BUCKET = "mivo_room";
const char *const STREAM = "KV_mivo_room";
const char *const RELAY_SUBJECT = "mivo.room.relay";
const char *const BEAT_SUBJECT = "mivo.room.beat";
// Followed by the room's name in hex, so that any name makes one subject token.
const char *const GROUP_SUBJECTS = "mivo.room.group.>";
// Bounds each JetStream request, so a lost server stalls the worker briefly.
constexpr int64_t REQUEST_WAIT_MS = 2000;
constexpr int64_t WATCH_POLL_MS = 200;
// Retries of a join or a store begin here and double up to `retryCap`.
constexpr std::chrono::milliseconds FIRST_RETRY{100};
// A relayed header (kind, target, node) is small; anything larger is not ours.
constexpr std::size_t MAX_RELAY_HEADER = 64 * 1024;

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

std::chrono::milliseconds retryCap(const ServerOptions &options)
{
    return std::min<std::chrono::milliseconds>(std::chrono::milliseconds(2000), options.nodeExpiry);
}

// The subject a node answers on while it holds its name; any name fits.
std::string nameSubject(const std::string &name)
{
    return "mivo.room.node." + NatsSubject::token(name);
}

// Where a group room's texts travel.
std::string groupSubject(const std::string &room)
{
    return "mivo.room.group." + NatsSubject::token(room);
}

// A .creds file (user JWT and key) is given to the client as it is; any other
// file holds USER:PASSWORD on its first line.
bool useCredentials(natsOptions *options, const std::string &path, std::string &error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text(std::istreambuf_iterator<char>(file), {});
    natsStatus status = NATS_OK;
    if (text.find("-----BEGIN NATS USER JWT-----") != std::string::npos) {
        status = natsOptions_SetUserCredentialsFromFiles(options, path.c_str(), nullptr);
    } else {
        std::string line = text.substr(0, text.find('\n'));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = path + " is neither a NATS .creds file nor USER:PASSWORD";
            return false;
        }
        status = natsOptions_SetUserInfo(options, line.substr(0, colon).c_str(), line.substr(colon + 1).c_str());
    }
    if (status != NATS_OK) {
        error = path + ": " + statusText(status);
        return false;
    }
    return true;
}

// Fixed width, so that comparing the texts compares the times.
std::string startStamp()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    std::string digits = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    return std::string(20 - std::min<std::size_t>(20, digits.size()), '0') + digits + "-" + randomUuid();
}

} // namespace

NatsRoomLink::NatsRoomLink(Hub &hub, const ServerOptions &options)
    : hub_(hub)
    , options_(options)
    , nodeName_(options.nodeName.empty() ? "node-" + randomUuid().substr(0, 8) : options.nodeName)
    , shownUrls_(NatsUrls::shown(options.cluster))
    , instance_(startStamp())
{
}

NatsRoomLink::~NatsRoomLink()
{
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        closing_ = true;
    }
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
    for (natsSubscription *subscription : {relaySubscription_, groupSubscription_, beatSubscription_, nameSubscription_}) {
        if (subscription != nullptr)
            natsSubscription_Unsubscribe(subscription);
    }
    if (connection_ != nullptr)
        natsConnection_Close(connection_);
    natsSubscription_Destroy(relaySubscription_);
    natsSubscription_Destroy(groupSubscription_);
    natsSubscription_Destroy(beatSubscription_);
    natsSubscription_Destroy(nameSubscription_);
    kvStore_Destroy(bucket_);
    jsCtx_Destroy(jetStream_);
    natsConnection_Destroy(connection_);
    natsOptions_Destroy(natsOptions_);
}

bool NatsRoomLink::start(std::string &error)
{
    const std::vector<std::string> urls = NatsUrls::split(options_.cluster);
    std::vector<const char *> servers;
    for (const std::string &url : urls)
        servers.push_back(url.c_str());
    if (servers.empty()) {
        error = "no NATS server given";
        return false;
    }
    natsStatus status = natsOptions_Create(&natsOptions_);
    if (status == NATS_OK)
        status = natsOptions_SetServers(natsOptions_, servers.data(), static_cast<int>(servers.size()));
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
    if (status != NATS_OK) {
        error = statusText(status);
        return false;
    }
    if (!options_.clusterCredentials.empty() && !useCredentials(natsOptions_, options_.clusterCredentials, error))
        return false;
    if (!options_.clusterCa.empty()
        && (status = natsOptions_LoadCATrustedCertificates(natsOptions_, options_.clusterCa.c_str())) != NATS_OK) {
        error = options_.clusterCa + ": " + statusText(status);
        return false;
    }
    if (join(error) == Joined::Never)
        return false;
    worker_ = std::thread([this] { work(); });
    return true;
}

void NatsRoomLink::onRefused(std::function<void(const std::string &why)> refused)
{
    // Called under the lock, so that once this returns with none set no call
    // is still on its way.
    std::lock_guard<std::mutex> lock(jobsMutex_);
    refused_ = std::move(refused);
    if (refused_ && !refusedWhy_.empty())
        refused_(refusedWhy_);
}

void NatsRoomLink::refuse(const std::string &why)
{
    log(why);
    joinAt_ = std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
    std::lock_guard<std::mutex> lock(jobsMutex_);
    refusedWhy_ = why;
    if (refused_)
        refused_(why);
}

void NatsRoomLink::checkTwin()
{
    natsMsg *reply = nullptr;
    const std::string subject = nameSubject(nodeName_);
    const natsStatus asked = natsConnection_Request(&reply, connection_, subject.c_str(), nodeName_.data(),
                                                    static_cast<int>(nodeName_.size()), REQUEST_WAIT_MS);
    if (asked != NATS_OK) {
        // Ask again on its next beat.
        twinTold_ = false;
        return;
    }
    const std::string theirs(natsMsg_GetData(reply), static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
    natsMsg_Destroy(reply);
    if (instance_ > theirs)
        refuse("a node named " + nodeName_ + " that started earlier is live in the room; "
               "give each node its own --node-name");
    else
        log("another node named " + nodeName_ + " started just after this one; it gives way");
}

NatsRoomLink::Joined NatsRoomLink::join(std::string &error)
{
    const auto later = [this](const std::string &why) {
        joinDelay_ = joinDelay_.count() == 0 ? FIRST_RETRY : std::min(joinDelay_ * 2, retryCap(options_));
        joinAt_ = std::chrono::steady_clock::now() + joinDelay_;
        log(why + " (attempt " + std::to_string(joinAttempts_) + "); serving local users only, next attempt in "
            + std::to_string(joinDelay_.count()) + " ms");
        return Joined::Later;
    };
    ++joinAttempts_;
    if (connection_ == nullptr) {
        const natsStatus status = natsConnection_Connect(&connection_, natsOptions_);
        if (status != NATS_OK) {
            natsConnection_Destroy(connection_);
            connection_ = nullptr;
            if (status == NATS_CONNECTION_AUTH_FAILED || status == NATS_NOT_PERMITTED) {
                error = "NATS at " + shownUrls_ + " refused this node's credentials: " + statusText(status);
                return Joined::Never;
            }
            return later("cannot reach NATS at " + shownUrls_ + ": " + statusText(status));
        }
    }
    if (nameSubscription_ == nullptr) {
        // A node that holds the name answers at once; with nobody listening
        // NATS says so at once. One that cannot answer is not live.
        const std::string subject = nameSubject(nodeName_);
        natsMsg *reply = nullptr;
        const natsStatus asked = natsConnection_Request(&reply, connection_, subject.c_str(), nodeName_.data(),
                                                        static_cast<int>(nodeName_.size()), REQUEST_WAIT_MS);
        natsMsg_Destroy(reply);
        if (asked == NATS_OK) {
            error = "a node named " + nodeName_ + " is already live in the room; give each node its own --node-name";
            return Joined::Never;
        }
        if (asked != NATS_NO_RESPONDERS && asked != NATS_TIMEOUT)
            return later("cannot ask NATS whether the node name " + nodeName_ + " is free: " + statusText(asked));
        if (natsConnection_Subscribe(&nameSubscription_, connection_, subject.c_str(), &NatsRoomLink::onNameAsked,
                                     this) != NATS_OK) {
            nameSubscription_ = nullptr;
            return later("cannot claim the node name " + nodeName_ + " in NATS");
        }
    }
    std::string why;
    if (bucket_ == nullptr && !openBucket(why))
        return later("cannot open the presence bucket " + std::string(BUCKET) + ": " + why);
    if (relaySubscription_ == nullptr
        && natsConnection_Subscribe(&relaySubscription_, connection_, RELAY_SUBJECT, &NatsRoomLink::onRelay, this)
               != NATS_OK) {
        relaySubscription_ = nullptr;
        return later("cannot subscribe to the room's texts");
    }
    if (groupSubscription_ == nullptr
        && natsConnection_Subscribe(&groupSubscription_, connection_, GROUP_SUBJECTS, &NatsRoomLink::onRelay, this)
               != NATS_OK) {
        groupSubscription_ = nullptr;
        return later("cannot subscribe to the group rooms' texts");
    }
    if (beatSubscription_ == nullptr
        && natsConnection_Subscribe(&beatSubscription_, connection_, BEAT_SUBJECT, &NatsRoomLink::onBeat, this)
               != NATS_OK) {
        beatSubscription_ = nullptr;
        return later("cannot subscribe to the room's heartbeats");
    }
    joinDelay_ = std::chrono::milliseconds(0);
    connected_ = true;
    online_ = true;
    const auto now = std::chrono::steady_clock::now();
    storeAt_ = now;
    reconcileAt_ = now + options_.reconcile;
    ready_ = true;
    log("node " + nodeName_ + " joined the room at " + shownUrls_);
    startThreads();
    return Joined::Yes;
}

bool NatsRoomLink::openBucket(std::string &error)
{
    jsOptions jsOpts;
    jsOptions_Init(&jsOpts);
    jsOpts.Wait = REQUEST_WAIT_MS;
    natsStatus status = NATS_OK;
    if (jetStream_ == nullptr && (status = natsConnection_JetStream(&jetStream_, connection_, &jsOpts)) != NATS_OK) {
        jetStream_ = nullptr;
        error = statusText(status);
        return false;
    }
    const std::int64_t replicas = options_.clusterReplicas;
    kvStore *bucket = nullptr;
    if (js_KeyValue(&bucket, jetStream_, BUCKET) != NATS_OK) {
        bucket = nullptr;
        kvConfig config;
        kvConfig_Init(&config);
        config.Bucket = BUCKET;
        // Only the latest state of a user counts; deletes leave markers that
        // the reconciliation purges.
        config.History = 1;
        config.StorageType = js_FileStorage;
        config.Replicas = std::max<std::int64_t>(1, replicas);
        status = js_CreateKeyValue(&bucket, jetStream_, &config);
        if (status != NATS_OK) {
            kvStore_Destroy(bucket);
            error = statusText(status);
            return false;
        }
        log("created the presence bucket " + std::string(BUCKET) + " with " + std::to_string(config.Replicas)
            + (config.Replicas == 1 ? " replica" : " replicas"));
    } else if (replicas != 0) {
        jsStreamInfo *info = nullptr;
        jsErrCode code = static_cast<jsErrCode>(0);
        status = js_GetStreamInfo(&info, jetStream_, STREAM, &jsOpts, &code);
        if (status == NATS_OK && info->Config->Replicas != replicas) {
            const std::int64_t had = info->Config->Replicas;
            info->Config->Replicas = replicas;
            jsStreamInfo *updated = nullptr;
            status = js_UpdateStream(&updated, jetStream_, info->Config, &jsOpts, &code);
            jsStreamInfo_Destroy(updated);
            if (status == NATS_OK)
                log("the presence bucket " + std::string(BUCKET) + " now has " + std::to_string(replicas)
                    + " replicas (had " + std::to_string(had) + ")");
        }
        jsStreamInfo_Destroy(info);
        if (status != NATS_OK) {
            kvStore_Destroy(bucket);
            error = "cannot give it " + std::to_string(replicas) + " replicas: " + statusText(status);
            return false;
        }
    }
    bucket_ = bucket;
    return true;
}

void NatsRoomLink::startThreads()
{
    std::lock_guard<std::mutex> lock(jobsMutex_);
    if (closing_)
        return;
    watching_ = true;
    {
        std::lock_guard<std::mutex> beatLock(beatMutex_);
        beating_ = true;
    }
    watcher_ = std::thread([this] { watch(); });
    beater_ = std::thread([this] { beat(); });
}

void NatsRoomLink::share(ChatRoom::Outcome &outcome)
{
    if (!outcome.relay.kind.empty()) {
        bool sent = false;
        if (connectionUp()) {
            // Published at once, under the hub's lock, so texts keep their order.
            Json::Value header(Json::objectValue);
            header["node"] = nodeName_;
            header["kind"] = outcome.relay.kind;
            header["target"] = outcome.relay.target;
            const std::string data = CompactJson::text(header) + '\n' + *outcome.relay.message;
            const std::string subject = outcome.relay.kind == "toroom" ? groupSubject(outcome.relay.target)
                                                                        : std::string(RELAY_SUBJECT);
            sent = natsConnection_Publish(connection_, subject.c_str(), data.data(), static_cast<int>(data.size()))
                   == NATS_OK;
        }
        ChatRoom::countRelayed(outcome, [this, sent](const std::string &node) { return sent && live(node); });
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

bool NatsRoomLink::linked() const
{
    return connectionUp() && online_;
}

bool NatsRoomLink::inSync() const
{
    return linked() && synced_ && owedCount_ == 0;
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
    auto expiryAt = std::chrono::steady_clock::now();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(jobsMutex_);
            auto wake = ready_ ? std::min(expiryAt, reconcileAt_) : joinAt_;
            if (ready_ && connected_ && !owed_.empty())
                wake = std::min(wake, storeAt_);
            jobsReady_.wait_until(lock, wake, [this] { return stopping_ || !jobs_.empty(); });
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            } else if (stopping_) {
                break;
            }
        }
        if (job)
            job();
        const auto now = std::chrono::steady_clock::now();
        if (!ready_) {
            std::string why;
            if (now >= joinAt_ && join(why) == Joined::Never)
                refuse(why);
            continue;
        }
        if (now >= expiryAt) {
            expire();
            expiryAt = now + options_.heartbeat;
        }
        if (!owed_.empty() && now >= storeAt_)
            store();
        if (now >= reconcileAt_) {
            reconcile();
            reconcileAt_ = now + options_.reconcile;
        }
    }
    // Users who left on the way out are withdrawn, with one try.
    store();
}

void NatsRoomLink::watch()
{
    kvWatcher *watcher = nullptr;
    std::vector<Change> snapshot;
    bool initialDone = false;
    while (watching_) {
        if (watcher == nullptr || (initialDone && rewatch_.exchange(false))) {
            kvWatcher_Destroy(watcher);
            watcher = nullptr;
            if (kvStore_WatchAll(&watcher, bucket_, nullptr) != NATS_OK) {
                watcher = nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(WATCH_POLL_MS));
                continue;
            }
            snapshot.clear();
            initialDone = false;
        }
        kvEntry *entry = nullptr;
        const natsStatus status = kvWatcher_Next(&entry, watcher, WATCH_POLL_MS);
        if (status == NATS_TIMEOUT) {
            // A snapshot that stalled (its stream lost its leader) begins again when asked.
            if (!initialDone && rewatch_.exchange(false)) {
                kvWatcher_Destroy(watcher);
                watcher = nullptr;
            }
            continue;
        }
        if (status != NATS_OK) {
            // Begin again from the bucket's present state.
            kvWatcher_Destroy(watcher);
            watcher = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(WATCH_POLL_MS));
            continue;
        }
        if (entry == nullptr) {
            initialDone = true;
            post([this, keys = std::move(snapshot)] { resynced(keys); });
            snapshot.clear();
            continue;
        }
        Change change;
        change.key = kvEntry_Key(entry);
        change.revision = kvEntry_Revision(entry);
        change.removed = kvEntry_Operation(entry) != kvOp_Put;
        if (!change.removed) {
            const char *value = static_cast<const char *>(kvEntry_Value(entry));
            change.value.assign(value != nullptr ? value : "", static_cast<std::size_t>(kvEntry_ValueLen(entry)));
        }
        kvEntry_Destroy(entry);
        if (initialDone)
            post([this, change = std::move(change)] { apply(change); });
        else
            snapshot.push_back(std::move(change));
    }
    kvWatcher_Destroy(watcher);
}

void NatsRoomLink::publish(const ChatRoom::Presence &user)
{
    ChatRoom::Presence &mine = mine_[user.uuid];
    const std::uint64_t known = mine.uuid.empty() ? UINT64_MAX : mine.order;
    mine = user;
    // A rename keeps the place of the first join.
    if (mine.order == UINT64_MAX)
        mine.order = known;
    arrival_.emplace(user.uuid, ++arrivals_);
    owe(user.uuid);
}

void NatsRoomLink::withdraw(const std::string &uuid)
{
    mine_.erase(uuid);
    arrival_.erase(uuid);
    owe(uuid);
}

void NatsRoomLink::owe(const std::string &uuid)
{
    if (owedAt_.count(uuid) == 0) {
        const auto arrived = arrival_.find(uuid);
        const std::uint64_t at = arrived != arrival_.end() ? arrived->second : ++arrivals_;
        owed_.emplace(at, uuid);
        owedAt_.emplace(uuid, at);
    }
    // Stored by the worker once the job at hand is done, unless NATS failed
    // lately; then with the next retry.
    owedCount_ = owed_.size();
}

void NatsRoomLink::store()
{
    if (!ready_ || !connected_)
        return;
    for (auto it = owed_.begin(); it != owed_.end();) {
        const natsStatus status = storeOne(it->second);
        if (status != NATS_OK) {
            // One failure stands for all: a store that is down is not asked once per user.
            storeDelay_ = storeDelay_.count() == 0 ? FIRST_RETRY : std::min(storeDelay_ * 2, retryCap(options_));
            storeAt_ = std::chrono::steady_clock::now() + storeDelay_;
            if (!storeFailing_)
                log("cannot store presence in NATS (" + std::to_string(owed_.size())
                    + " changes waiting): " + statusText(status) + "; retrying until it can");
            storeFailing_ = true;
            owedCount_ = owed_.size();
            return;
        }
        owedAt_.erase(it->second);
        it = owed_.erase(it);
    }
    owedCount_ = 0;
    storeDelay_ = std::chrono::milliseconds(0);
    if (storeFailing_)
        log("presence is stored in NATS again");
    storeFailing_ = false;
}

natsStatus NatsRoomLink::storeOne(const std::string &uuid)
{
    const auto mine = mine_.find(uuid);
    if (mine == mine_.end())
        return kvStore_Delete(bucket_, uuid.c_str());
    const std::string text = valueOf(mine->second);
    return kvStore_PutString(nullptr, bucket_, uuid.c_str(), text.c_str());
}

std::string NatsRoomLink::valueOf(const ChatRoom::Presence &user) const
{
    Json::Value value(Json::objectValue);
    value["node"] = nodeName_;
    value["fd"] = user.fd;
    value["nickname"] = user.nickname;
    value["uuid"] = user.uuid;
    // Only when set: nodes that know nothing of accounts read the record as before.
    if (user.verified)
        value["verified"] = true;
    if (user.order != UINT64_MAX)
        value["since"] = Json::UInt64(user.order);
    if (!user.rooms.empty()) {
        Json::Value &rooms = value["rooms"] = Json::Value(Json::arrayValue);
        for (const std::string &room : user.rooms)
            rooms.append(room);
    }
    return CompactJson::text(value);
}

bool NatsRoomLink::parse(const Change &change, ChatRoom::Presence &user) const
{
    Json::Value value;
    if (!parseObject(change.value.data(), change.value.data() + change.value.size(), value))
        return false;
    const Json::Value &since = value["since"];
    const Json::Value &fd = value["fd"];
    user.fd = fd.isInt() ? fd.asInt() : 0;
    user.uuid = change.key;
    user.nickname = stringAt(value, "nickname");
    user.order = since.isUInt64() && since.asUInt64() > 0 ? since.asUInt64() : change.revision;
    user.node = stringAt(value, "node");
    const Json::Value &verified = value["verified"];
    user.verified = verified.isBool() && verified.asBool();
    user.rooms.clear();
    const Json::Value &rooms = value["rooms"];
    if (rooms.isArray()) {
        for (const Json::Value &room : rooms) {
            if (room.isString())
                user.rooms.push_back(room.asString());
        }
        std::sort(user.rooms.begin(), user.rooms.end());
        user.rooms.erase(std::unique(user.rooms.begin(), user.rooms.end()), user.rooms.end());
    }
    return !user.node.empty() && stringAt(value, "uuid") == change.key;
}

void NatsRoomLink::apply(const Change &change)
{
    const auto mine = mine_.find(change.key);
    if (change.removed) {
        // Taken for dead by mistake (a slow heartbeat): still here.
        if (mine != mine_.end()) {
            owe(change.key);
            return;
        }
        if (!cutOff_ && view_.erase(change.key) != 0)
            hub_.remoteLeft(change.key);
        return;
    }
    ChatRoom::Presence user;
    if (!parse(change, user))
        return;
    if (user.node == nodeName_) {
        // Left by an earlier run of this node, or left while NATS was away.
        if (mine == mine_.end()) {
            owe(change.key);
            return;
        }
        mine->second.order = user.order;
        hub_.placed(change.key, user.order);
        return;
    }
    // Cut off, other nodes' users come back all at once with the next snapshot.
    if (cutOff_ || buried(user.node))
        return;
    view_[change.key] = user;
    {
        std::lock_guard<std::mutex> lock(heardMutex_);
        heard_.emplace(user.node, std::chrono::steady_clock::now());
    }
    hub_.remoteJoined(user);
}

void NatsRoomLink::resynced(const std::vector<Change> &snapshot)
{
    std::unordered_map<std::string, ChatRoom::Presence> others;
    std::unordered_set<std::string> stored;
    std::unordered_set<std::string> lingering;
    for (const Change &change : snapshot) {
        ChatRoom::Presence user;
        if (change.removed || !parse(change, user))
            continue;
        if (user.node != nodeName_) {
            if (buried(user.node))
                lingering.insert(user.node);
            else
                others[change.key] = std::move(user);
            continue;
        }
        const auto mine = mine_.find(change.key);
        if (mine == mine_.end()) {
            owe(change.key);
            continue;
        }
        stored.insert(change.key);
        // A store that failed after NATS took it, or an older value come back.
        if (user.nickname != mine->second.nickname || user.fd != mine->second.fd || user.verified != mine->second.verified
            || user.rooms != mine->second.rooms)
            owe(change.key);
        if (mine->second.order != user.order) {
            mine->second.order = user.order;
            hub_.placed(change.key, user.order);
        }
    }
    // A dead node with no key left needs no more watching.
    for (auto it = dead_.begin(); it != dead_.end();)
        it = lingering.count(*it) == 0 ? dead_.erase(it) : std::next(it);
    // Presence the bucket lost, or never got while NATS was away, is put back.
    for (const auto &entry : mine_) {
        if (stored.count(entry.first) == 0)
            owe(entry.first);
    }
    std::vector<std::string> left;
    for (const auto &entry : view_) {
        if (others.count(entry.first) == 0 && absent(entry.first))
            left.push_back(entry.first);
    }
    for (const std::string &uuid : left)
        view_.erase(uuid);
    std::vector<ChatRoom::Presence> joined;
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(heardMutex_);
        for (auto &entry : others) {
            const auto known = view_.find(entry.first);
            const ChatRoom::Presence &user = entry.second;
            if (known != view_.end() && known->second.nickname == user.nickname && known->second.fd == user.fd
                && known->second.order == user.order && known->second.node == user.node
                && known->second.verified == user.verified && known->second.rooms == user.rooms)
                continue;
            heard_.emplace(user.node, now);
            view_[entry.first] = user;
            joined.push_back(user);
        }
    }
    // One step for the hub, so its users get one notice each way.
    if (!joined.empty() || !left.empty())
        hub_.remoteChanged(joined, left);
    cutOff_ = false;
    synced_ = true;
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
    // What changed while away is stored first; a new watch then settles the rest.
    storeAt_ = std::chrono::steady_clock::now();
    storeDelay_ = std::chrono::milliseconds(0);
    store();
    rewatch_ = true;
}

void NatsRoomLink::reconcile()
{
    if (!connected_)
        return;
    // A fresh snapshot compares the bucket with what we list and hold.
    rewatch_ = true;
    // Users who left leave a marker each; old ones go, so the bucket holds
    // about as many entries as there are users online.
    kvPurgeOptions purge;
    kvPurgeOptions_Init(&purge);
    purge.Timeout = REQUEST_WAIT_MS;
    purge.DeleteMarkersOlderThan = std::chrono::duration_cast<std::chrono::nanoseconds>(options_.reconcile).count();
    kvStore_PurgeDeletes(bucket_, &purge);
}

void NatsRoomLink::beat()
{
    std::unique_lock<std::mutex> lock(beatMutex_);
    do {
        if (connectionUp())
            natsConnection_PublishString(connection_, BEAT_SUBJECT, nodeName_.c_str());
    } while (!beatStop_.wait_for(lock, options_.heartbeat, [this] { return !beating_; }));
}

bool NatsRoomLink::connectionUp() const
{
    // Texts and beats are dropped while NATS is away, not kept for it and
    // delivered late, after what their readers have seen since. The connection
    // is asked, not `online_`: its callbacks run a little after it changes.
    return ready_ && natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED;
}

bool NatsRoomLink::buried(const std::string &node)
{
    const auto it = dead_.find(node);
    if (it == dead_.end())
        return false;
    {
        std::lock_guard<std::mutex> lock(heardMutex_);
        if (heard_.count(node) == 0)
            return true;
    }
    // Heard again: it was slow, not dead.
    dead_.erase(it);
    return false;
}

bool NatsRoomLink::live(const std::string &node)
{
    // A node not heard of within the expiry is not counted as reached, even
    // before it is dropped.
    std::lock_guard<std::mutex> lock(heardMutex_);
    const auto it = heard_.find(node);
    return it != heard_.end() && std::chrono::steady_clock::now() - it->second <= options_.nodeExpiry;
}

void NatsRoomLink::expire()
{
    if (!online_) {
        const auto lost = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lostAt_.load()));
        if (!cutOff_ && std::chrono::steady_clock::now() - lost > options_.nodeExpiry)
            cutOff();
        return;
    }
    // Silence before the worker took in our return says nothing.
    if (!connected_)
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
        dead_.insert(node);
        std::vector<std::string> gone;
        for (const auto &entry : view_) {
            if (entry.second.node == node)
                gone.push_back(entry.first);
        }
        if (!gone.empty())
            log("node " + node + " is silent; dropping its " + std::to_string(gone.size()) + " users");
        for (const std::string &uuid : gone)
            view_.erase(uuid);
        if (!gone.empty())
            hub_.remoteChanged({}, gone);
        // Their keys go too, so a node that starts later does not list them.
        for (const std::string &uuid : gone)
            owe(uuid);
    }
}

void NatsRoomLink::cutOff()
{
    // Users this node cannot reach are not listed as if it could.
    cutOff_ = true;
    std::vector<std::string> gone;
    for (const auto &entry : view_)
        gone.push_back(entry.first);
    view_.clear();
    log("cut off from NATS for over " + std::to_string(options_.nodeExpiry.count())
        + " ms; no longer listing the other nodes' " + std::to_string(gone.size()) + " users");
    if (!gone.empty())
        hub_.remoteChanged({}, gone);
}

void NatsRoomLink::log(const std::string &line) const
{
    // Faults of the room are told even to a quiet server.
    Log::warn(line);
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
        // A room's texts come on its own subject, and nothing else does.
        const char *subject = natsMsg_GetSubject(msg);
        const bool onGroup = subject != nullptr && std::strncmp(subject, "mivo.room.group.", 16) == 0;
        if (onGroup ? kind == "toroom" : (kind == "toall" || kind == "to" || kind == "toUUID"))
            link->hub_.relayed(kind, stringAt(header, "target"), std::make_shared<const std::string>(newline + 1, end));
    }
    natsMsg_Destroy(msg);
}

void NatsRoomLink::onBeat(natsConnection *, natsSubscription *, natsMsg *msg, void *self)
{
    auto *link = static_cast<NatsRoomLink *>(self);
    std::string node(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
    natsMsg_Destroy(msg);
    // We never hear our own beats: this one comes from another node of our name
    // (both asked for it at the same instant).
    if (node == link->nodeName_) {
        if (!link->twinTold_.exchange(true))
            link->post([link] { link->checkTwin(); });
        return;
    }
    std::lock_guard<std::mutex> lock(link->heardMutex_);
    link->heard_[node] = std::chrono::steady_clock::now();
}

void NatsRoomLink::onNameAsked(natsConnection *connection, natsSubscription *, natsMsg *msg, void *self)
{
    auto *link = static_cast<NatsRoomLink *>(self);
    const char *reply = natsMsg_GetReply(msg);
    if (reply != nullptr && *reply != '\0')
        natsConnection_PublishString(connection, reply, link->instance_.c_str());
    natsMsg_Destroy(msg);
}

void NatsRoomLink::onDisconnected(natsConnection *, void *self)
{
    auto *link = static_cast<NatsRoomLink *>(self);
    if (!link->watching_)
        return;
    link->log("lost NATS at " + link->shownUrls_ + "; serving local users only until it is back");
    link->lostAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
    link->online_ = false;
    link->synced_ = false;
    link->post([link] { link->connected_ = false; });
}

void NatsRoomLink::onReconnected(natsConnection *, void *self)
{
    auto *link = static_cast<NatsRoomLink *>(self);
    if (!link->watching_)
        return;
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
