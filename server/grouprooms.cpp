#include "grouprooms.h"

#include <algorithm>

#include <json/json.h>

#include "utf8.h"

namespace {

// A JSON string of `text`, UTF-8 left as it is.
std::string quoted(const std::string &text)
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b.settings_["indentation"] = "";
        b.settings_["emitUTF8"] = true;
        return b;
    }();
    return Json::writeString(builder, Json::Value(text));
}

GroupRooms::Outcome refusedBecause(std::string why)
{
    GroupRooms::Outcome outcome;
    outcome.refused = std::move(why);
    return outcome;
}

} // namespace

GroupRooms::GroupRooms()
    : GroupRooms(Settings())
{
}

GroupRooms::GroupRooms(Settings settings)
    : settings_(settings)
{
}

bool GroupRooms::isValidName(const std::string &room) const
{
    if (room.empty() || room.size() > settings_.maxName)
        return false;
    for (std::size_t i = 0; i < room.size();) {
        char32_t c = 0;
        const std::size_t length = Utf8::decode(room.data(), room.size(), i, c);
        // C0, DEL and C1 controls would steer a terminal that prints the name.
        if (length == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
        i += length;
    }
    return true;
}

bool GroupRooms::isMember(int fd, const std::string &room) const
{
    const auto user = users_.find(fd);
    return user != users_.end() && user->second.rooms.count(room) != 0;
}

GroupRooms::Outcome GroupRooms::enter(const UserEntryPtr &user, const std::string &room)
{
    if (!isValidName(room))
        return refusedBecause("room name not 1 to " + std::to_string(settings_.maxName)
                              + " bytes of UTF-8 without control characters");
    const int fd = user->fd;
    Outcome outcome;
    if (isMember(fd, room)) {
        outcome.posts.push_back({{fd}, notice("roomMembers", room, rooms_.at(room).members)});
        return outcome;
    }
    const auto known = users_.find(fd);
    if (known != users_.end() && known->second.rooms.size() >= settings_.roomsPerUser)
        return refusedBecause("in " + std::to_string(settings_.roomsPerUser) + " rooms already");
    const auto existing = rooms_.find(room);
    if (existing != rooms_.end() && existing->second.members.size() >= settings_.membersPerRoom)
        return refusedBecause("room full at " + std::to_string(settings_.membersPerRoom) + " members");

    User &member = users_[fd];
    member.entry = user;
    member.rooms.insert(room);
    Room &joined = rooms_[room];
    const std::vector<int> others = joined.members;
    joined.members.push_back(fd);
    outcome.posts.push_back({{fd}, notice("roomMembers", room, joined.members)});
    if (!others.empty())
        outcome.posts.push_back({others, notice("roomjoin", room, {fd})});
    return outcome;
}

GroupRooms::Outcome GroupRooms::leave(int fd, const std::string &room)
{
    if (!isMember(fd, room))
        return refusedBecause("not a member of the room");
    return leaveRoom(fd, rooms_.find(room));
}

GroupRooms::Outcome GroupRooms::leaveAll(int fd)
{
    Outcome outcome;
    const auto user = users_.find(fd);
    if (user == users_.end())
        return outcome;
    // Copied: leaving the last room forgets the user.
    const std::set<std::string> rooms = user->second.rooms;
    for (const std::string &room : rooms) {
        Outcome one = leaveRoom(fd, rooms_.find(room));
        for (Post &post : one.posts)
            outcome.posts.push_back(std::move(post));
    }
    return outcome;
}

GroupRooms::Outcome GroupRooms::leaveRoom(int fd, std::map<std::string, Room>::iterator room)
{
    Outcome outcome;
    // Built while the leaver's entry is still known.
    std::shared_ptr<const std::string> text = notice("roomleave", room->first, {fd});
    std::vector<int> &members = room->second.members;
    members.erase(std::find(members.begin(), members.end(), fd));
    if (!members.empty())
        outcome.posts.push_back({members, std::move(text)});
    auto user = users_.find(fd);
    user->second.rooms.erase(room->first);
    if (user->second.rooms.empty())
        users_.erase(user);
    if (members.empty())
        rooms_.erase(room);
    else if (members.capacity() > 64 && members.size() < members.capacity() / 4)
        members.shrink_to_fit();
    return outcome;
}

GroupRooms::Outcome GroupRooms::post(int fd, const std::string &room, std::shared_ptr<const std::string> text)
{
    if (!isMember(fd, room))
        return refusedBecause("not a member of the room");
    Outcome outcome;
    std::vector<int> others = othersIn(rooms_.at(room), fd);
    if (!others.empty())
        outcome.posts.push_back({std::move(others), std::move(text)});
    return outcome;
}

GroupRooms::Outcome GroupRooms::list(int asker) const
{
    std::string text = "{\"stype\":\"roomList\",\"arrayRoom\":[";
    bool first = true;
    for (const auto &room : rooms_) {
        if (!first)
            text += ',';
        first = false;
        text += "{\"room\":" + quoted(room.first) + ",\"members\":" + std::to_string(room.second.members.size()) + '}';
    }
    text += "]}";
    Outcome outcome;
    outcome.posts.push_back({{asker}, std::make_shared<const std::string>(std::move(text))});
    return outcome;
}

void GroupRooms::renamed(const UserEntryPtr &user)
{
    const auto found = users_.find(user->fd);
    if (found != users_.end())
        found->second.entry = user;
}

std::vector<int> GroupRooms::othersIn(const Room &room, int fd)
{
    std::vector<int> others;
    others.reserve(room.members.size());
    for (int member : room.members) {
        if (member != fd)
            others.push_back(member);
    }
    return others;
}

std::shared_ptr<const std::string> GroupRooms::notice(const char *kind, const std::string &room,
                                                      const std::vector<int> &users) const
{
    std::size_t bytes = 64 + room.size();
    for (int fd : users)
        bytes += users_.at(fd).entry->json.size() + 1;
    auto text = std::make_shared<std::string>();
    text->reserve(bytes);
    *text += "{\"stype\":\"";
    *text += kind;
    *text += "\",\"room\":";
    *text += quoted(room);
    *text += ",\"arrayUser\":[";
    bool first = true;
    for (int fd : users) {
        if (!first)
            *text += ',';
        first = false;
        *text += users_.at(fd).entry->json;
    }
    *text += "]}";
    return text;
}
