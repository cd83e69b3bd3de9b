#include "chatroom.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>

#include <json/json.h>

namespace {

// Nesting deeper than this is no chat message; jsoncpp would otherwise recurse
// up to its own limit of 1000 levels.
constexpr int MAX_JSON_DEPTH = 64;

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

std::shared_ptr<const std::string> styled(const Json::Value &message)
{
    return std::make_shared<const std::string>(message.toStyledString());
}

ChatRoom::Outcome ignoredBecause(std::string why)
{
    ChatRoom::Outcome outcome;
    outcome.ignored = std::move(why);
    return outcome;
}

ChatRoom::Outcome wrongType(const char *key)
{
    return ignoredBecause(std::string("\"") + key + "\" is not text");
}

} // namespace

ChatRoom::ChatRoom(UuidSource uuids)
    : uuids_(std::move(uuids))
{
}

int ChatRoom::open()
{
    if (lastFd_ == INT_MAX)
        return 0;
    Member member;
    member.fd = ++lastFd_;
    // A collision of random identifiers is next to impossible, but routing by
    // identifier must never reach the wrong user.
    do {
        member.uuid = uuids_();
    } while (byUuid_.count(member.uuid) != 0);
    byUuid_[member.uuid] = member.fd;
    members_[member.fd] = member;
    return member.fd;
}

std::string ChatRoom::uuidOf(int connection) const
{
    const auto it = members_.find(connection);
    return it == members_.end() ? std::string() : it->second.uuid;
}

ChatRoom::Outcome ChatRoom::receive(int connection, const std::string &text)
{
    const auto it = members_.find(connection);
    if (it == members_.end())
        return ignoredBecause("unknown connection");
    Member &sender = it->second;

    Json::Value request;
    if (!parseObject(text, request))
        return ignoredBecause("not a JSON object");
    std::string kind;
    if (!readString(request, "stype", kind))
        return wrongType("stype");
    if (kind.empty())
        return ignoredBecause("no \"stype\"");

    std::string message;
    if (kind == "hi~") {
        if (!readString(request, "message", message))
            return wrongType("message");
        return greet(sender);
    }
    if (kind == "join") {
        if (!readString(request, "message", message))
            return wrongType("message");
        return join(sender, message);
    }
    if (kind == "getusers")
        return listUsers(sender);

    const bool chatKind = kind == "toall" || kind == "to" || kind == "toUUID";
    if (!chatKind)
        return ignoredBecause("unknown kind");
    if (!readString(request, "message", message))
        return wrongType("message");
    std::vector<int> recipients;
    if (kind == "toall") {
        recipients = othersOnline(sender.fd);
    } else if (kind == "to") {
        std::string nickname;
        if (!readString(request, "to", nickname))
            return wrongType("to");
        for (int fd : joinOrder_) {
            if (members_.at(fd).nickname == nickname)
                recipients.push_back(fd);
        }
    } else {
        std::string uuid;
        if (!readString(request, "toUUID", uuid))
            return wrongType("toUUID");
        const auto found = byUuid_.find(uuid);
        if (found != byUuid_.end() && members_.at(found->second).online)
            recipients.push_back(found->second);
    }
    // A chat text names its sender by nickname; without a join there is none,
    // and the recipients could not tell who wrote.
    if (!sender.online)
        return ignoredBecause("chat text before join");
    return chat(sender, recipients, message);
}

ChatRoom::Outcome ChatRoom::close(int connection)
{
    Outcome outcome;
    const auto it = members_.find(connection);
    if (it == members_.end())
        return outcome;
    const Member member = it->second;
    members_.erase(it);
    byUuid_.erase(member.uuid);
    if (member.online) {
        joinOrder_.erase(std::find(joinOrder_.begin(), joinOrder_.end(), member.fd));
        deliver(outcome, joinOrder_, usersMessage("dropline", {&member}));
    }
    return outcome;
}

ChatRoom::Outcome ChatRoom::greet(const Member &sender)
{
    Json::Value reply(Json::objectValue);
    reply["stype"] = "Hi~";
    reply["fd"] = sender.fd;
    reply["uuid"] = sender.uuid;
    reply["message"] = "Welcome to the chat, connection " + std::to_string(sender.fd) + ".";
    Outcome outcome;
    deliver(outcome, {sender.fd}, styled(reply));
    return outcome;
}

ChatRoom::Outcome ChatRoom::join(Member &sender, const std::string &nickname)
{
    Outcome outcome;
    const std::vector<int> others = othersOnline(sender.fd);
    if (sender.online) {
        deliver(outcome, others, usersMessage("dropline", {&sender}));
    } else {
        sender.online = true;
        joinOrder_.push_back(sender.fd);
    }
    sender.nickname = nickname;
    deliver(outcome, others, usersMessage("newjoin", {&sender}));
    return outcome;
}

ChatRoom::Outcome ChatRoom::listUsers(const Member &asker)
{
    std::vector<const Member *> users;
    for (int fd : othersOnline(asker.fd))
        users.push_back(&members_.at(fd));
    Outcome outcome;
    deliver(outcome, {asker.fd}, usersMessage("onlineClients", users));
    return outcome;
}

ChatRoom::Outcome ChatRoom::chat(const Member &sender, const std::vector<int> &recipients, const std::string &text)
{
    Outcome outcome;
    if (recipients.empty())
        return outcome;
    Json::Value message(Json::objectValue);
    message["stype"] = "message";
    message["form"] = sender.nickname;
    message["fuuid"] = sender.uuid;
    message["ffd"] = sender.fd;
    message["message"] = text;
    deliver(outcome, recipients, styled(message));
    return outcome;
}

Json::Value ChatRoom::userEntry(const Member &member)
{
    Json::Value entry(Json::objectValue);
    entry["fd"] = member.fd;
    entry["nickname"] = member.nickname;
    entry["uuid"] = member.uuid;
    return entry;
}

std::shared_ptr<const std::string> ChatRoom::usersMessage(const char *kind, const std::vector<const Member *> &users)
{
    Json::Value message(Json::objectValue);
    message["stype"] = kind;
    Json::Value &array = message["arrayUser"] = Json::Value(Json::arrayValue);
    for (const Member *user : users)
        array.append(userEntry(*user));
    return styled(message);
}

void ChatRoom::deliver(Outcome &outcome, const std::vector<int> &recipients,
                       const std::shared_ptr<const std::string> &text) const
{
    for (int fd : recipients)
        outcome.deliveries.push_back({fd, text});
}

std::vector<int> ChatRoom::othersOnline(int fd) const
{
    std::vector<int> others;
    for (int other : joinOrder_) {
        if (other != fd)
            others.push_back(other);
    }
    return others;
}
