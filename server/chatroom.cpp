/*
 * Holds one node's chat state and turns each client frame into an Outcome. An Outcome is a list of
 * posts, each a set of recipient keys with a shared serialised text, plus requests for the caller:
 * an admission check, an ack to settle, a relay to other nodes, a text to keep offline, or a
 * catch-up. Members are keyed by a positive fd for local connections and a negative key for users
 * on other nodes; byUuid_ maps identifiers to keys, and joinOrder_ holds online members sorted by
 * their order value. receive parses, rate-limits and dispatches by stype, while close, joinRemote
 * and leaveRemote keep roster, rooms and order in step.
 */
#include "chatroom.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>

#include <json/json.h>

#include "compactjson.h"
#include "metrics.h"

namespace {

// Nesting deeper than this is no chat message; jsoncpp would otherwise recurse
// up to its own limit of 1000 levels.
constexpr int MAX_JSON_DEPTH = 64;

// Strict mode admits only an object or array at the root and refuses duplicate keys and trailing
// text; isObject then drops arrays. Any Json::Exception from the reader also counts as failure.
bool parseObject(const std::string &text, Json::Value &root)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["collectComments"] = false;
    builder.settings_["stackLimit"] = MAX_JSON_DEPTH;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            return false;
    } catch (const Json::Exception &) {
        return false;
    }
    return root.isObject();
}

// A missing or null key reads as empty text; any other non-string is refused.
bool readString(const Json::Value &object, const char *key, std::string &out)
{
    // find leaves the object untouched; a missing key and an explicit null both give empty text.
    const Json::Value *value = object.find(key, key + std::strlen(key));
    if (value == nullptr || value->isNull()) {
        out.clear();
        return true;
    }
    if (!value->isString())
        return false;
    out = value->asString();
    return true;
}

std::shared_ptr<const std::string> compact(const Json::Value &message)
{
    return std::make_shared<const std::string>(CompactJson::text(message));
}

ChatRoom::Post postTo(std::vector<int> recipients, Outgoing message)
{
    return ChatRoom::Post{std::move(recipients), std::move(message)};
}

// Group texts and notices are held once like every other text.
void addPosts(ChatRoom::Outcome &outcome, GroupRooms::Outcome &&step)
{
    for (GroupRooms::Post &post : step.posts)
        outcome.posts.push_back(postTo(std::move(post.recipients), Outgoing::text(std::move(post.text))));
}

ChatRoom::Outcome ignoredBecause(std::string why)
{
    ChatRoom::Outcome outcome;
    outcome.ignored = std::move(why);
    return outcome;
}

// An ack's count remembered for a text that was kept rather than delivered.
constexpr std::size_t KEPT = SIZE_MAX;
// Verified users who left, remembered for texts sent to their identifiers.
constexpr std::size_t LEFT_REMEMBERED = 4096;

// RFC 3339 in UTC, to the millisecond.
std::string utcText(OfflineStore::Clock::time_point at)
{
    // The millisecond count is split into whole seconds for gmtime_r and a three-digit remainder:
    // 61005 ms gives 61 seconds and ".005".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

ChatRoom::Outcome wrongType(const char *key)
{
    return ignoredBecause(std::string("\"") + key + "\" is not text");
}

} // namespace

ChatRoom::ChatRoom(UuidSource uuids)
    : ChatRoom(std::move(uuids), Settings())
{
}

// delivered_ remembers answered ids for the repeat window; groups_ takes the room settings.
ChatRoom::ChatRoom(UuidSource uuids, Settings settings)
    : uuids_(std::move(uuids))
    , settings_(std::move(settings))
    , delivered_(settings_.repeatWindow)
    , groups_(settings_.rooms)
{
}

DeliveredIds::Clock::time_point ChatRoom::now() const
{
    return settings_.clock ? settings_.clock() : DeliveredIds::Clock::now();
}

int ChatRoom::open()
{
    // Local keys count up from 1 and are never reused; once INT_MAX is taken, 0 means no
    // connection was opened.
    if (lastFd_ == INT_MAX)
        return 0;
    Member member;
    member.fd = ++lastFd_;
    // Buckets exist only while limiting is on; setRateLimit builds them for members already
    // present when it is switched on.
    if (rate_ > 0) {
        member.requests = TokenBucket(rate_, burst_, now());
        member.strikes = TokenBucket(rate_, burst_, now());
    }
    // A collision of random identifiers is next to impossible, but routing by
    // identifier must never reach the wrong user.
    do {
        member.uuid = uuids_();
    } while (byUuid_.count(member.uuid) != 0);
    byUuid_[member.uuid] = member.fd;
    // sender.sender is the key under which delivered_ and keeping_ recognise retries, so until a
    // join names an instance, retries are matched per connection.
    member.sender = "connection " + member.uuid;
    members_[member.fd] = member;
    return member.fd;
}

std::string ChatRoom::uuidOf(int connection) const
{
    const auto it = members_.find(connection);
    return it == members_.end() ? std::string() : it->second.uuid;
}

bool ChatRoom::isOnline(int connection) const
{
    const auto it = members_.find(connection);
    return it != members_.end() && it->second.online;
}

ChatRoom::Outcome ChatRoom::receive(int connection, const std::string &text)
{
    const auto it = members_.find(connection);
    if (it == members_.end())
        return ignoredBecause("unknown connection");
    Member &sender = it->second;

    Json::Value request;
    std::string kind;
    // A malformed frame and a non-text stype are both counted under the empty kind, so metrics see
    // every frame.
    if (!parseObject(text, request)) {
        Metrics::received(std::string());
        return ignoredBecause("not a JSON object");
    }
    if (!readString(request, "stype", kind)) {
        Metrics::received(std::string());
        return wrongType("stype");
    }
    Metrics::received(kind);
    if (kind.empty())
        return ignoredBecause("no \"stype\"");
    // Only kinds that change state or fan out spend a token; hi~ and getusers cost nothing.
    if (rate_ > 0
        && (kind == "join" || kind == "toall" || kind == "to" || kind == "toUUID" || kind == "toroom" || kind == "enter"
            || kind == "leave" || kind == "rooms")
        && !sender.requests.take(now()))
        return refuse(request, sender);

    std::string message;
    if (kind == "hi~") {
        if (!readString(request, "message", message))
            return wrongType("message");
        // message must be text when present, but the greeting does not use it.
        return greet(sender);
    }
    if (kind == "join") {
        if (!readString(request, "message", message))
            return wrongType("message");
        if (message.size() > MAX_NICKNAME)
            return ignoredBecause("nickname over " + std::to_string(MAX_NICKNAME) + " bytes");
        // Optional: an instance that is no text, empty or too long leaves the sender as it was.
        std::string instance;
        // A non-text instance makes readString return false, which here just skips it.
        if (readString(request, "instance", instance) && !instance.empty() && instance.size() <= MAX_INSTANCE)
            sender.sender = "instance " + instance;
        // Without an admission hook the nickname is taken at once, unverified. With one, the
        // caller checks nickname and password and then calls admit or refuse.
        if (!admission_)
            return join(sender, message, false);
        Outcome outcome;
        // The end pointer is the literal plus its eight characters.
        const Json::Value *password = request.find("password", "password" + 8);
        if (password != nullptr && !password->isNull()) {
            if (!password->isString())
                return wrongType("password");
            outcome.admission.hasPassword = true;
            outcome.admission.password = password->asString();
        }
        outcome.admission.pending = true;
        outcome.admission.nickname = message;
        return outcome;
    }
    if (kind == "getusers")
        return listUsers(sender);
    if (kind == "toall" || kind == "to" || kind == "toUUID" || kind == "toroom")
        return chat(request, kind, sender);
    if (kind == "enter" || kind == "leave" || kind == "rooms")
        return roomRequest(request, kind, sender);
    return ignoredBecause("unknown kind");
}

ChatRoom::Outcome ChatRoom::chat(const Json::Value &request, const std::string &kind, const Member &sender)
{
    // A sender that asked (with "id") learns how many users its text reached,
    // also when it reached nobody or was refused.
    const Json::Value *id = request.find("id", "id" + 2);
    // SIZE_MAX means no text post; route sets it to the index of the post carrying the text.
    std::size_t textPost = SIZE_MAX;
    // An id that is an object, array, bool or null counts as none, and no ack is sent.
    if (id == nullptr || !(id->isString() || id->isNumeric()))
        return route(request, kind, sender, textPost);
    Ack ack;
    ack.sender = sender.fd;
    ack.id = std::make_shared<const Json::Value>(*id);
    // "7" and 7 are different ids.
    const std::string idKey = *compact(*id);
    // A retry of a text that was delivered: the first answer again, and nobody
    // gets the text twice.
    if (const std::optional<std::size_t> count = delivered_.find(sender.sender, idKey, now())) {
        Outcome outcome;
        outcome.stored = *count == KEPT;
        // A kept text is acked again with count 0 and stored, the same answer kept gave the first
        // time.
        outcome.posts.push_back(ackPost(ack, outcome.stored ? 0 : *count, outcome.stored));
        return outcome;
    }
    // A retry arriving while the store still works on the first copy is dropped without an answer;
    // kept will ack the original.
    if (keeping_.count({sender.sender, idKey}) != 0)
        return ignoredBecause("a retry of a text being kept");
    Outcome outcome = route(request, kind, sender, textPost);
    // A text handed to the offline store gets its ack later, from kept; no ack post is made here.
    if (!outcome.keep.account.empty()) {
        outcome.keep.id = ack.id;
        outcome.keep.retrySender = sender.sender;
        outcome.keep.retryId = idKey;
        // A count rather than a flag: kept decrements it and erases the entry at zero.
        ++keeping_[{sender.sender, idKey}];
        return outcome;
    }
    // Recipients are tallied by key sign: positive keys add to local, negative ones to their
    // node's count in remote.
    if (textPost < outcome.posts.size()) {
        for (int key : outcome.posts[textPost].recipients) {
            if (key > 0)
                ++ack.local;
            else
                ++ack.remote[members_.at(key).node];
        }
    }
    // A text that reached nobody may be sent again once someone is there. One
    // for other nodes' users counts once the link knows which nodes took it.
    auto remember = [this, who = sender.sender, idKey, at = now()](std::size_t count) {
        if (count > 0)
            delivered_.remember(who, idKey, count, at);
    };
    if (ack.remote.empty())
        remember(ack.local);
    else
        ack.settle = std::move(remember);
    // ack.post records where the ack sits, so countRelayed can replace it with the final count.
    ack.post = outcome.posts.size();
    outcome.posts.push_back(ackPost(ack, ack.local));
    outcome.ack = std::move(ack);
    return outcome;
}

void ChatRoom::setRateLimit(double rate, unsigned burst)
{
    // When limiting was already on, existing buckets are retuned in place; when it was off, they
    // are rebuilt from now.
    const bool wasOn = rate_ > 0;
    rate_ = rate;
    burst_ = burst;
    const auto at = now();
    for (auto &entry : members_) {
        Member &member = entry.second;
        if (wasOn) {
            member.requests.setLimit(rate, burst);
            member.strikes.setLimit(rate, burst);
        } else {
            member.requests = TokenBucket(rate, burst, at);
            member.strikes = TokenBucket(rate, burst, at);
        }
    }
}

ChatRoom::Outcome ChatRoom::refuse(const Json::Value &request, Member &sender)
{
    Outcome outcome;
    // A refused request also draws from the strike bucket; when that is empty too, the caller is
    // told the sender is abusive.
    outcome.abusive = !sender.strikes.take(now());
    const Json::Value *id = request.find("id", "id" + 2);
    // Only a sender that gave an id learns of the refusal, as an ack with count 0 and error
    // "rate".
    if (id != nullptr && (id->isString() || id->isNumeric())) {
        Json::Value ack(Json::objectValue);
        ack["stype"] = "ack";
        ack["id"] = *id;
        ack["count"] = 0;
        ack["error"] = "rate";
        outcome.posts.push_back(postTo({sender.fd}, Outgoing::text(compact(ack))));
    } else {
        outcome.ignored = "over the rate limit";
    }
    return outcome;
}

ChatRoom::Post ChatRoom::ackPost(const Ack &ack, std::size_t count, bool stored)
{
    Json::Value answer(Json::objectValue);
    answer["stype"] = "ack";
    answer["id"] = *ack.id;
    answer["count"] = Json::UInt64(count);
    if (stored)
        answer["stored"] = 1;
    return postTo({ack.sender}, Outgoing::text(compact(answer)));
}

// Called once the link knows which nodes took the relay. The ack is rebuilt from local recipients
// plus users on reached nodes, and settle stores that count in delivered_. Example: 2 local, 3 on
// node A reached and 4 on node B not reached give a count of 5.
void ChatRoom::countRelayed(Outcome &outcome, const std::function<bool(const std::string &node)> &reached)
{
    const Ack &ack = outcome.ack;
    // Without an ack post or remote recipients, the first answer already stands.
    if (ack.post >= outcome.posts.size() || ack.remote.empty())
        return;
    std::size_t count = ack.local;
    for (const auto &node : ack.remote) {
        if (reached(node.first))
            count += node.second;
    }
    outcome.posts[ack.post] = ackPost(ack, count);
    if (ack.settle)
        ack.settle(count);
}

ChatRoom::Outcome ChatRoom::route(const Json::Value &request, const std::string &kind, const Member &sender,
                                  std::size_t &textPost)
{
    std::string text;
    if (!readString(request, "message", text))
        return wrongType("message");
    if (kind == "toroom")
        return toRoom(request, sender, std::move(text), textPost);
    std::vector<int> recipients;
    // The account a text for nobody online may be kept for.
    std::string account;
    // Every online user with that nickname, local or remote, in join order, so each session of one
    // account gets the text.
    auto byNickname = [this, &recipients](const std::string &nickname) {
        for (int fd : joinOrder_) {
            if (members_.at(fd).nickname == nickname)
                recipients.push_back(fd);
        }
    };
    if (kind == "toall") {
        recipients = othersOnline(sender.fd);
    } else if (kind == "to") {
        if (!readString(request, "to", account))
            return wrongType("to");
        byNickname(account);
    } else {
        std::string uuid;
        if (!readString(request, "toUUID", uuid))
            return wrongType("toUUID");
        const auto found = byUuid_.find(uuid);
        // A known uuid whose member has not joined is not a recipient.
        if (found != byUuid_.end() && members_.at(found->second).online) {
            recipients.push_back(found->second);
        } else if (const auto left = leftAccounts_.find(uuid); left != leftAccounts_.end()) {
            // A session of an account that just left: its owner, wherever it is now.
            account = left->second;
            byNickname(account);
        }
    }
    // A chat text names its sender by nickname; without a join there is none,
    // and the recipients could not tell who wrote.
    if (!sender.online)
        return ignoredBecause("chat text before join");
    Outcome outcome;
    // Nobody to reach: an account name, from "to" or from a departed session's uuid, may turn the
    // text into a kept one. Otherwise the outcome is empty and the ack counts 0.
    if (recipients.empty()) {
        if (!account.empty())
            keepFor(account, request, text, sender, outcome.keep);
        return outcome;
    }
    Json::Value message = textFrom("message", sender, std::move(text));
    if (sender.verified)
        message["verified"] = true;
    // Tells a broadcast from a private text.
    if (kind == "toall")
        message["scope"] = "all";
    std::shared_ptr<const std::string> serialised = compact(message);
    // Remote users sort anywhere in the order, so all are looked at.
    if (std::any_of(recipients.begin(), recipients.end(), [](int key) { return key < 0; })) {
        // The relay target is the raw field again, so a toUUID relay names the uuid, not the
        // account it may resolve to.
        outcome.relay.kind = kind;
        outcome.relay.target = kind == "to" ? request["to"].asString()
                                            : kind == "toUUID" ? request["toUUID"].asString() : std::string();
        outcome.relay.message = serialised;
    }
    textPost = outcome.posts.size();
    outcome.posts.push_back(postTo(std::move(recipients), Outgoing::text(std::move(serialised))));
    return outcome;
}

Json::Value ChatRoom::textFrom(const char *stype, const Member &sender, std::string text)
{
    Json::Value message(Json::objectValue);
    message["stype"] = stype;
    message["form"] = sender.nickname;
    message["fuuid"] = sender.uuid;
    message["ffd"] = sender.fd;
    message["message"] = std::move(text);
    return message;
}

bool ChatRoom::keepFor(const std::string &account, const Json::Value &request, const std::string &text,
                       const Member &sender, Keep &keep)
{
    // Only an account's owner can be sure the text reaches who it names, and
    // only a verified sender is known to its reader.
    if (settings_.offline == nullptr || !settings_.isAccount || !sender.verified || !settings_.isAccount(account))
        return false;
    // settings_.wallClock, when set, replaces the system clock for the timestamp, as
    // settings_.clock does for now().
    const OfflineStore::Clock::time_point at
        = settings_.wallClock ? settings_.wallClock() : OfflineStore::Clock::now();
    Json::Value message = textFrom("message", sender, text);
    message["time"] = utcText(at);
    const Json::Value *id = request.find("id", "id" + 2);
    // The kept frame carries the sender's id when it gave a usable one.
    if (id != nullptr && (id->isString() || id->isNumeric()))
        message["id"] = *id;
    keep.account = account;
    keep.frame = *compact(message);
    keep.at = at;
    keep.sender = sender.fd;
    return true;
}

ChatRoom::Outcome ChatRoom::kept(const Keep &keep, bool stored)
{
    Outcome outcome;
    // Only texts that went through chat with an id carry keep.id and have a keeping_ entry; others
    // need no answer.
    if (keep.id == nullptr)
        return outcome;
    const auto pending = keeping_.find({keep.retrySender, keep.retryId});
    if (pending != keeping_.end() && --pending->second == 0)
        keeping_.erase(pending);
    // Not kept: a retry may try again.
    if (stored)
        delivered_.remember(keep.retrySender, keep.retryId, KEPT, now());
    // The sender may have closed while the store worked; then no ack is posted.
    if (members_.count(keep.sender) == 0)
        return outcome;
    Ack ack;
    ack.sender = keep.sender;
    ack.id = keep.id;
    outcome.posts.push_back(ackPost(ack, 0, stored));
    return outcome;
}

void ChatRoom::rememberLeft(const Member &member)
{
    // Remote sessions too: a text to one that left is kept wherever it is sent from.
    if (settings_.offline == nullptr || !member.verified)
        return;
    // A bounded first-in, first-out record: past 4096 departures the oldest uuid is forgotten.
    if (leftOrder_.size() >= LEFT_REMEMBERED) {
        leftAccounts_.erase(leftOrder_.front());
        leftOrder_.pop_front();
    }
    leftAccounts_[member.uuid] = member.nickname;
    leftOrder_.push_back(member.uuid);
}

void ChatRoom::keepOffline(OfflineStore *store, std::function<bool(const std::string &name)> isAccount)
{
    settings_.offline = store;
    settings_.isAccount = std::move(isAccount);
}

ChatRoom::Outcome ChatRoom::roomRequest(const Json::Value &request, const std::string &kind, const Member &sender)
{
    if (kind == "rooms") {
        // "watch": true also asks for the changed counts from now on, false stops them.
        const Json::Value *watch = request.find("watch", "watch" + std::strlen("watch"));
        // "watch": null means the same as leaving it out.
        if (watch != nullptr && watch->isNull())
            watch = nullptr;
        if (watch != nullptr && !watch->isBool())
            return ignoredBecause("\"watch\" is not true or false");
        Outcome outcome;
        if (watch != nullptr)
            groups_.watch(sender.fd, watch->asBool());
        // "watch": false stops the updates without a list; absent or true lists the rooms now.
        if (watch == nullptr || watch->asBool())
            addPosts(outcome, groups_.list(sender.fd));
        return outcome;
    }
    std::string room;
    if (!readString(request, "room", room))
        return wrongType("room");
    // Members are listed by nickname, which a user has from the join on.
    if (!sender.online)
        return ignoredBecause("room request before join");
    // Membership is compared before and after, so presence is resent only when the request
    // actually changed it.
    const bool wasMember = groups_.isMember(sender.fd, room);
    GroupRooms::Outcome step = kind == "enter" ? groups_.enter(sender.entry, room) : groups_.leave(sender.fd, room);
    if (!step.refused.empty())
        return ignoredBecause(step.refused);
    Outcome outcome;
    addPosts(outcome, std::move(step));
    // Other nodes learn the member's rooms with its presence.
    if (wasMember != groups_.isMember(sender.fd, room))
        outcome.joined = presenceOf(sender);
    return outcome;
}

ChatRoom::Outcome ChatRoom::flushRooms()
{
    Outcome outcome;
    addPosts(outcome, groups_.flush());
    return outcome;
}

ChatRoom::Outcome ChatRoom::toRoom(const Json::Value &request, const Member &sender, std::string text,
                                   std::size_t &textPost)
{
    std::string room;
    if (!readString(request, "room", room))
        return wrongType("room");
    if (!groups_.isMember(sender.fd, room))
        return ignoredBecause("not a member of the room");
    Json::Value message = textFrom("roommsg", sender, std::move(text));
    message["room"] = room;
    if (sender.verified)
        message["verified"] = true;
    std::shared_ptr<const std::string> serialised = compact(message);
    GroupRooms::Outcome step = groups_.post(sender.fd, room, serialised);
    // Taken before step is moved into the outcome.
    const bool reached = step.reached > 0;
    Outcome outcome;
    addPosts(outcome, std::move(step));
    // The text comes after the room's collected notices.
    if (reached) {
        // textPost points at the last post, so chat counts the ack from the text's recipients, not
        // from the notices' recipients.
        textPost = outcome.posts.size() - 1;
        const std::vector<int> &recipients = outcome.posts[textPost].recipients;
        // Once for every other node, which hands it to its own members.
        if (std::any_of(recipients.begin(), recipients.end(), [](int key) { return key < 0; }))
            outcome.relay = Relay{"toroom", room, std::move(serialised)};
    }
    return outcome;
}

ChatRoom::Outcome ChatRoom::close(int connection)
{
    Outcome outcome;
    const auto it = members_.find(connection);
    if (it == members_.end())
        return outcome;
    // Copied, because the rest of close reads the member after its entry is erased.
    const Member member = it->second;
    members_.erase(it);
    byUuid_.erase(member.uuid);
    // Room notices are collected before the member is removed from the join order.
    addPosts(outcome, groups_.leaveAll(member.fd));
    if (member.online) {
        rememberLeft(member);
        leaveOrder(member);
        // joinOrder_ no longer holds the member, so the departure goes to every other online user,
        // local and remote keys alike.
        outcome.posts.push_back(postTo(joinOrder_, Outgoing::left(member.entry)));
        if (member.fd > 0)
            outcome.left = member.uuid;
    }
    // After a mass departure the containers give their memory back.
    if (joinOrder_.capacity() > 64 && joinOrder_.size() < joinOrder_.capacity() / 4)
        joinOrder_.shrink_to_fit();
    return outcome;
}

ChatRoom::Outcome ChatRoom::greet(const Member &sender)
{
    Json::Value reply(Json::objectValue);
    reply["stype"] = "Hi~";
    reply["fd"] = sender.fd;
    reply["uuid"] = sender.uuid;
    reply["message"] = "Welcome to the chat, connection " + std::to_string(sender.fd) + ".";
    // So that a client can refuse a text that is too long before it costs the connection.
    reply["maxMessage"] = Json::UInt64(settings_.maxMessage);
    Outcome outcome;
    outcome.posts.push_back(postTo({sender.fd}, Outgoing::text(compact(reply))));
    return outcome;
}

ChatRoom::Outcome ChatRoom::admit(int connection, const std::string &nickname, bool verified)
{
    const auto it = members_.find(connection);
    // Negative keys are remote users, whom this node never admits.
    if (it == members_.end() || it->first < 0)
        return ignoredBecause("unknown connection");
    return join(it->second, nickname, verified);
}

ChatRoom::Outcome ChatRoom::refuse(int connection, const std::string &reason, const std::string &message)
{
    Outcome outcome;
    if (members_.count(connection) == 0 || connection < 0)
        return ignoredBecause("unknown connection");
    Json::Value reply(Json::objectValue);
    reply["stype"] = "refused";
    reply["reason"] = reason;
    reply["message"] = message;
    outcome.posts.push_back(postTo({connection}, Outgoing::text(compact(reply))));
    return outcome;
}

ChatRoom::Outcome ChatRoom::join(Member &sender, const std::string &nickname, bool verified)
{
    Outcome outcome;
    const std::vector<int> others = othersOnline(sender.fd);
    // A join by a member already online is a rename: others first see it leave under the old
    // entry, then join under the new one.
    const bool renamed = sender.online;
    // arrived is true when the member comes online, takes a new nickname or becomes verified; a
    // repeat join with the same name and standing starts no catch-up.
    const bool arrived = !sender.online || sender.nickname != nickname || (verified && !sender.verified);
    if (renamed)
        outcome.posts.push_back(postTo(others, Outgoing::left(sender.entry)));
    sender.online = true;
    sender.nickname = nickname;
    sender.verified = verified;
    sender.entry = userEntry(sender);
    if (renamed) {
        // A rename keeps the member's place in joinOrder_ but changes its entry, so the cached
        // roster is dropped and the rooms get the new entry.
        roster_.reset();
        groups_.renamed(sender.entry);
    } else
        enterOrder(sender);
    outcome.posts.push_back(postTo(others, Outgoing::joined(sender.entry)));
    outcome.joined = presenceOf(sender);
    // Kept texts come before anything live, which the room sends only after this step.
    if (arrived && verified && settings_.offline != nullptr) {
        outcome.catchUpFd = sender.fd;
        outcome.catchUpAccount = nickname;
    }
    return outcome;
}

ChatRoom::Presence ChatRoom::presenceOf(const Member &member) const
{
    return Presence{member.fd, member.uuid, member.nickname, member.order, std::string(), member.verified,
                    groups_.roomsOf(member.fd)};
}

void ChatRoom::placeInRooms(const Member &member, const std::vector<std::string> &rooms, Outcome &outcome)
{
    // Leaves come first, then enters, so the member ends up in the listed rooms that this node
    // accepts and no others.
    for (const std::string &room : groups_.roomsOf(member.fd)) {
        if (std::find(rooms.begin(), rooms.end(), room) == rooms.end())
            addPosts(outcome, groups_.leave(member.fd, room));
    }
    for (const std::string &room : rooms) {
        // A name this node would refuse stays out of its lists.
        if (!groups_.isMember(member.fd, room))
            addPosts(outcome, groups_.enter(member.entry, room));
    }
}

ChatRoom::Outcome ChatRoom::listUsers(const Member &asker)
{
    Outcome outcome;
    // With admission on, a connection that has not joined gets an empty list instead of the
    // roster.
    if (admission_ && !asker.online) {
        // Names belong to someone here: who is online is for those who joined.
        Json::Value reply(Json::objectValue);
        reply["stype"] = "onlineClients";
        reply["arrayUser"] = Json::Value(Json::arrayValue);
        outcome.posts.push_back(postTo({asker.fd}, Outgoing::text(compact(reply))));
        return outcome;
    }
    outcome.posts.push_back(postTo({asker.fd}, Outgoing::users(roster(), asker.fd)));
    return outcome;
}

UserEntryPtr ChatRoom::userEntry(const Member &member)
{
    Json::Value entry(Json::objectValue);
    // Remote users show the fd their own node gave (shownFd), never the negative local key.
    entry["fd"] = member.fd > 0 ? member.fd : member.shownFd;
    entry["nickname"] = member.nickname;
    entry["uuid"] = member.uuid;
    if (member.verified)
        entry["verified"] = true;
    auto user = std::make_shared<UserEntry>();
    user->fd = member.fd;
    user->json = *compact(entry);
    return user;
}

const UserList &ChatRoom::roster()
{
    if (!roster_) {
        Roster users;
        users.reserve(joinOrder_.size());
        for (int fd : joinOrder_)
            users.push_back(members_.at(fd).entry);
        // Built lazily, then kept until a change resets it or enterOrder extends it.
        roster_ = UserList::of(users);
    }
    return *roster_;
}

std::vector<int> ChatRoom::othersOnline(int fd) const
{
    std::vector<int> others;
    others.reserve(joinOrder_.size());
    for (int other : joinOrder_) {
        if (other != fd)
            others.push_back(other);
    }
    return others;
}

void ChatRoom::enterOrder(const Member &member)
{
    // A member whose order is not below the last one appends, so the cached roster is extended
    // rather than rebuilt. Otherwise a sorted insert drops the cache: orders 3, 5, 9 with a new 7
    // put it before 9.
    if (joinOrder_.empty() || members_.at(joinOrder_.back()).order <= member.order) {
        joinOrder_.push_back(member.fd);
        // Last in line: the list answers are made from grows by one.
        if (roster_)
            roster_->append(member.entry);
        return;
    }
    roster_.reset();
    // upper_bound places an equal order after those already there, so ties keep their arrival
    // order.
    const auto at = std::upper_bound(joinOrder_.begin(), joinOrder_.end(), member.order,
                                     [this](std::uint64_t order, int fd) { return order < members_.at(fd).order; });
    joinOrder_.insert(at, member.fd);
}

void ChatRoom::leaveOrder(const Member &member)
{
    roster_.reset();
    // Precondition: the member is online and so in joinOrder_; every caller checks that or holds a
    // remote member, which is always online.
    joinOrder_.erase(std::find(joinOrder_.begin(), joinOrder_.end(), member.fd));
}

ChatRoom::Outcome ChatRoom::joinRemote(const Presence &user)
{
    Outcome outcome;
    const auto known = byUuid_.find(user.uuid);
    if (known == byUuid_.end()) {
        // Remote keys run -1, -2 and so on and are never reused; after INT_MAX of them, new remote
        // users are refused.
        if (lastRemote_ == INT_MAX)
            return ignoredBecause("remote users exhausted");
        Member member;
        member.fd = -++lastRemote_;
        member.uuid = user.uuid;
        member.nickname = user.nickname;
        member.shownFd = user.fd;
        member.verified = user.verified;
        member.online = true;
        member.order = user.order;
        member.node = user.node;
        member.entry = userEntry(member);
        byUuid_[member.uuid] = member.fd;
        Member &stored = members_[member.fd] = std::move(member);
        ++remotes_;
        enterOrder(stored);
        outcome.posts.push_back(postTo(othersOnline(stored.fd), Outgoing::joined(stored.entry)));
        // The new member's rooms are set from the presence, with notices for the local rooms that
        // accept them.
        placeInRooms(stored, user.rooms, outcome);
        return outcome;
    }
    Member &member = members_.at(known->second);
    // A local connection's identifier is never taken over from outside.
    if (member.fd > 0)
        return ignoredBecause("identifier held locally");
    member.node = user.node;
    // A changed order moves the member silently; only a visible change below is announced.
    if (member.order != user.order) {
        leaveOrder(member);
        member.order = user.order;
        enterOrder(member);
    }
    // Any change that shows in the entry is presented as a leave followed by a join, like a local
    // rename.
    if (member.nickname != user.nickname || member.shownFd != user.fd || member.verified != user.verified) {
        const std::vector<int> others = othersOnline(member.fd);
        outcome.posts.push_back(postTo(others, Outgoing::left(member.entry)));
        member.nickname = user.nickname;
        member.shownFd = user.fd;
        member.verified = user.verified;
        member.entry = userEntry(member);
        roster_.reset();
        groups_.renamed(member.entry);
        outcome.posts.push_back(postTo(others, Outgoing::joined(member.entry)));
    }
    placeInRooms(member, user.rooms, outcome);
    return outcome;
}

ChatRoom::Outcome ChatRoom::leaveRemote(const std::string &uuid)
{
    const auto known = byUuid_.find(uuid);
    // Only remote keys (negative) are removed at another node's word; a local uuid is left alone.
    if (known == byUuid_.end() || known->second > 0)
        return Outcome();
    --remotes_;
    return close(known->second);
}

ChatRoom::Outcome ChatRoom::deliverRelayed(const std::string &kind, const std::string &target,
                                          std::shared_ptr<const std::string> message)
{
    Outcome outcome;
    if (kind == "toroom") {
        addPosts(outcome, groups_.relayed(target, std::move(message)));
        return outcome;
    }
    std::vector<int> recipients;
    if (kind == "toUUID") {
        const auto found = byUuid_.find(target);
        // Relayed texts reach only local members (positive keys); they are not handed on to other
        // nodes from here.
        if (found != byUuid_.end() && found->second > 0 && members_.at(found->second).online)
            recipients.push_back(found->second);
    } else {
        for (int fd : joinOrder_) {
            if (fd > 0 && (kind == "toall" || (kind == "to" && members_.at(fd).nickname == target)))
                recipients.push_back(fd);
        }
    }
    if (!recipients.empty())
        outcome.posts.push_back(postTo(std::move(recipients), Outgoing::text(std::move(message))));
    return outcome;
}

void ChatRoom::placeLocal(const std::string &uuid, std::uint64_t order)
{
    const auto known = byUuid_.find(uuid);
    // Only local members are reordered here; remote ones move through joinRemote.
    if (known == byUuid_.end() || known->second < 0)
        return;
    Member &member = members_.at(known->second);
    // A member that has not joined has no place in joinOrder_, and an unchanged order needs no
    // move.
    if (!member.online || member.order == order)
        return;
    leaveOrder(member);
    member.order = order;
    enterOrder(member);
}
