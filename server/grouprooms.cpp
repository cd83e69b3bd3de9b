/*
 * Keeps membership in two maps, rooms by name and users by connection number, and defers the join
 * and leave notices. enter and leaveRoom only record newcomers and leavers and mark the room
 * pending; flushRoom later turns them into shared frames. post and relayed flush their own room
 * first, so notices come before the text. Count changes for watchers gather in recounted_ and go
 * out through flushCounts at the end of flush. Each Outcome holds frames with their recipient
 * lists; nothing here writes to the network.
 */
#include "grouprooms.h"

#include <algorithm>

#include <json/json.h>

#include "compactjson.h"
#include "utf8.h"

namespace {

// A JSON string of `text`, UTF-8 left as it is.
std::string quoted(const std::string &text)
{
    // Serialising a one-string JSON value gives the quoted and escaped form used inside the
    // hand-built frames.
    return CompactJson::text(Json::Value(text));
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
        // A decoded length of 0 rejects the name; otherwise i moves past the bytes of one
        // character.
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
    // Entering again is not refused: the member just gets the current list again.
    if (isMember(fd, room)) {
        Room &known = rooms_.at(room);
        // A newcomer is listed at the flush anyway.
        if (std::find(known.newcomers.begin(), known.newcomers.end(), fd) != known.newcomers.end())
            return outcome;
        // So that the list agrees with the notices the others were sent.
        flushRoom(room, known, outcome);
        pending_.erase(room);
        outcome.posts.push_back({{fd}, notice("roomMembers", room, entries(known.members))});
        return outcome;
    }
    // Negative numbers are held by another node, which applied the bounds; only positive ones are
    // checked here.
    const bool local = fd > 0;
    const auto existing = users_.find(fd);
    if (local && existing != users_.end() && existing->second.rooms.size() >= settings_.roomsPerUser)
        return refusedBecause("in " + std::to_string(settings_.roomsPerUser) + " rooms already");
    const auto full = rooms_.find(room);
    if (local && full != rooms_.end() && full->second.members.size() >= settings_.membersPerRoom)
        return refusedBecause("room full at " + std::to_string(settings_.membersPerRoom) + " members");

    // operator[] creates the user and the room on first entry; leaveRoom erases each of them again
    // once it is empty.
    User &member = users_[fd];
    member.entry = user;
    member.rooms.insert(room);
    Room &joined = rooms_[room];
    joined.members.push_back(fd);
    joined.newcomers.push_back(fd);
    pending_.insert(room);
    recount(room);
    return outcome;
}

GroupRooms::Outcome GroupRooms::leave(int fd, const std::string &room)
{
    if (!isMember(fd, room))
        return refusedBecause("not a member of the room");
    // The room exists, since a user's room set only names rooms in rooms_.
    leaveRoom(fd, rooms_.find(room));
    return Outcome();
}

GroupRooms::Outcome GroupRooms::leaveAll(int fd)
{
    // Watching stops first, so a gone connection gets no further count frames.
    watch(fd, false);
    const auto user = users_.find(fd);
    if (user == users_.end())
        return Outcome();
    // Copied: leaving the last room forgets the user.
    const std::set<std::string> rooms = user->second.rooms;
    for (const std::string &room : rooms)
        leaveRoom(fd, rooms_.find(room));
    return Outcome();
}

void GroupRooms::leaveRoom(int fd, std::map<std::string, Room>::iterator room)
{
    recount(room->first);
    Room &left = room->second;
    const auto newcomer = std::find(left.newcomers.begin(), left.newcomers.end(), fd);
    // Nobody heard of a newcomer yet.
    if (newcomer != left.newcomers.end())
        left.newcomers.erase(newcomer);
    else
        left.leavers.push_back(users_.at(fd).entry);
    // fd is sure to be found, as every caller reaches here through the user's own room set.
    left.members.erase(std::find(left.members.begin(), left.members.end(), fd));
    auto user = users_.find(fd);
    user->second.rooms.erase(room->first);
    if (user->second.rooms.empty())
        users_.erase(user);
    // With the last one out, the room goes and its collected notices are dropped, as there is
    // nobody left to tell.
    if (left.members.empty()) {
        pending_.erase(room->first);
        rooms_.erase(room);
        return;
    }
    // A leaver still to be announced keeps the room pending.
    if (!left.newcomers.empty() || !left.leavers.empty())
        pending_.insert(room->first);
    // Example: capacity 256 with 63 members shrinks; the floor of 64 keeps small rooms from
    // reallocating back and forth.
    if (left.members.capacity() > 64 && left.members.size() < left.members.capacity() / 4)
        left.members.shrink_to_fit();
}

GroupRooms::Outcome GroupRooms::post(int fd, const std::string &room, std::shared_ptr<const std::string> text)
{
    if (!isMember(fd, room))
        return refusedBecause("not a member of the room");
    Room &target = rooms_.at(room);
    Outcome outcome;
    // Nobody reads a text from, or in, a room it has not been told of.
    flushRoom(room, target, outcome);
    pending_.erase(room);
    // The sender is left out of its own text; reached counts every other member, those of other
    // nodes included.
    std::vector<int> others = othersIn(target, fd);
    outcome.reached = others.size();
    if (!others.empty())
        outcome.posts.push_back({std::move(others), std::move(text)});
    return outcome;
}

GroupRooms::Outcome GroupRooms::relayed(const std::string &room, std::shared_ptr<const std::string> text)
{
    const auto found = rooms_.find(room);
    if (found == rooms_.end())
        return Outcome();
    Outcome outcome;
    flushRoom(room, found->second, outcome);
    pending_.erase(room);
    std::vector<int> local;
    // Negative numbers belong to other nodes and are skipped here.
    for (int member : found->second.members) {
        if (member > 0)
            local.push_back(member);
    }
    outcome.reached = local.size();
    if (!local.empty())
        outcome.posts.push_back({std::move(local), std::move(text)});
    return outcome;
}

std::vector<std::string> GroupRooms::roomsOf(int fd) const
{
    const auto user = users_.find(fd);
    if (user == users_.end())
        return {};
    return std::vector<std::string>(user->second.rooms.begin(), user->second.rooms.end());
}

GroupRooms::Outcome GroupRooms::flush()
{
    Outcome outcome;
    // Every pending room exists, because leaveRoom drops a room from pending_ when it erases it.
    for (const std::string &room : pending_)
        flushRoom(room, rooms_.at(room), outcome);
    pending_.clear();
    flushCounts(outcome);
    return outcome;
}

void GroupRooms::watch(int fd, bool on)
{
    if (on) {
        watchers_.insert(fd);
        return;
    }
    watchers_.erase(fd);
    // With no watchers left, the queued counts have nobody to go to.
    if (watchers_.empty())
        recounted_.clear();
}

void GroupRooms::recount(const std::string &room)
{
    // Nobody to tell: a later watcher starts from a whole list.
    if (!watchers_.empty())
        recounted_.insert(room);
}

void GroupRooms::flushCounts(Outcome &outcome)
{
    if (recounted_.empty())
        return;
    // Copied once; every frame of this flush shares the same recipient list.
    const std::vector<int> watchers(watchers_.begin(), watchers_.end());
    std::string text;
    std::size_t named = 0;
    // Ends the array, posts the frame and resets for the next batch; for example, 2500 changed
    // rooms give frames of 1000, 1000 and 500.
    const auto close = [&] {
        text += "]}";
        outcome.posts.push_back({watchers, std::make_shared<const std::string>(std::move(text))});
        text.clear();
        named = 0;
    };
    for (const std::string &room : recounted_) {
        text += named == 0 ? "{\"stype\":\"roomCounts\",\"arrayRoom\":[" : ",";
        const auto found = rooms_.find(room);
        // A room erased since it was marked is reported with 0 members.
        const std::size_t members = found == rooms_.end() ? 0 : found->second.members.size();
        text += "{\"room\":" + quoted(room) + ",\"members\":" + std::to_string(members) + '}';
        if (++named == kRoomsPerCountFrame)
            close();
    }
    if (named > 0)
        close();
    recounted_.clear();
}

void GroupRooms::flushRoom(const std::string &name, Room &room, Outcome &outcome)
{
    if (room.newcomers.empty() && room.leavers.empty())
        return;
    // Newcomers entered after everybody else still there, so they end the list.
    const std::vector<int> earlier(room.members.begin(), room.members.end() - std::ptrdiff_t(room.newcomers.size()));
    // Departures are announced before arrivals.
    if (!earlier.empty() && !room.leavers.empty())
        outcome.posts.push_back({earlier, notice("roomleave", name, room.leavers)});
    if (!earlier.empty() && !room.newcomers.empty())
        outcome.posts.push_back({earlier, notice("roomjoin", name, entries(room.newcomers))});
    // Another node lists its own newcomers.
    std::vector<int> local;
    for (int newcomer : room.newcomers) {
        if (newcomer > 0)
            local.push_back(newcomer);
    }
    // Each local newcomer gets the whole membership, itself included, in one shared frame.
    if (!local.empty())
        outcome.posts.push_back({std::move(local), notice("roomMembers", name, entries(room.members))});
    room.newcomers.clear();
    room.leavers.clear();
    // Capacity is released, so a burst of arrivals does not leave large vectors behind between
    // flushes.
    room.newcomers.shrink_to_fit();
    room.leavers.shrink_to_fit();
}

GroupRooms::Outcome GroupRooms::list(int asker) const
{
    std::string text = "{\"stype\":\"roomList\",\"arrayRoom\":[";
    bool first = true;
    // rooms_ is a std::map, so the rooms are listed in name order.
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
    // Only a user who is in some room is refreshed; anyone else has no entry here.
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

Roster GroupRooms::entries(const std::vector<int> &users) const
{
    Roster roster;
    roster.reserve(users.size());
    // at throws for an unknown number; callers pass only current members.
    for (int fd : users)
        roster.push_back(users_.at(fd).entry);
    return roster;
}

std::shared_ptr<const std::string> GroupRooms::notice(const char *kind, const std::string &room, const Roster &users) const
{
    // Reserves an estimate: 64 bytes for the fixed wrapper, plus the name, plus each entry with
    // its comma.
    std::size_t bytes = 64 + room.size();
    for (const UserEntryPtr &user : users)
        bytes += user->json.size() + 1;
    auto text = std::make_shared<std::string>();
    text->reserve(bytes);
    *text += "{\"stype\":\"";
    *text += kind;
    *text += "\",\"room\":";
    *text += quoted(room);
    *text += ",\"arrayUser\":[";
    bool first = true;
    for (const UserEntryPtr &user : users) {
        if (!first)
            *text += ',';
        first = false;
        *text += user->json;
    }
    *text += "]}";
    return text;
}
