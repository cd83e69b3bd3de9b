#ifndef GROUPROOMS_H
#define GROUPROOMS_H

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "userlist.h"

// Named groups inside the chat: who is in which, within bounds, and the
// notices and texts each step owes to which members. No network; the owner
// serialises calls and knows users by their connection number and list entry.
// Entries and departures are collected until `flush`, which tells each room's
// earlier members in one "roomleave" and one "roomjoin" frame, and lists the
// members to every newcomer at once: a room filling up all at once costs each
// member a few frames per flush, not one per newcomer. Watchers of the room
// list hear at each flush of every room whose member count changed meanwhile
// ("roomCounts", 0 for a room that is gone), in frames of at most
// kRoomsPerCountFrame rooms: one frame per flush, whatever the churn.
class GroupRooms
{
public:
    struct Settings
    {
        // Bytes of a name, at most.
        std::size_t maxName = 64;
        std::size_t roomsPerUser = 1000;
        std::size_t membersPerRoom = 1000000;
    };

    // Rooms named in one "roomCounts" frame, at most.
    static constexpr std::size_t kRoomsPerCountFrame = 1000;

    // One frame for a list of members; serialised once, whatever the audience.
    struct Post
    {
        std::vector<int> recipients;
        std::shared_ptr<const std::string> text;
    };

    struct Outcome
    {
        std::vector<Post> posts;
        // Why the request was not acted on; empty when it was.
        std::string refused;
        // Members a text was queued to (it is the last post).
        std::size_t reached = 0;
    };

    GroupRooms();
    explicit GroupRooms(Settings settings);

    // 1 to maxName bytes of valid UTF-8 without control characters.
    bool isValidName(const std::string &room) const;

    // At the next flush the entrant gets every member ("roomMembers"), the
    // others the entrant ("roomjoin"). Entering again lists the members again.
    // A member held by another node (negative number) was held to the bounds
    // there, and is listed to nobody here.
    Outcome enter(const UserEntryPtr &user, const std::string &room);
    // At the next flush the rest of the room gets "roomleave" (nothing for one
    // who came and went meanwhile); the last one out ends the room.
    Outcome leave(int fd, const std::string &room);
    // Every room of a user who went offline, who watches no more.
    Outcome leaveAll(int fd);
    // "roommsg" to every other member, after the room's collected notices;
    // refused for a non-member. `text` is the whole frame, built once.
    Outcome post(int fd, const std::string &room, std::shared_ptr<const std::string> text);
    // A text another node relayed to the room: to its local members, after
    // the room's collected notices.
    Outcome relayed(const std::string &room, std::shared_ptr<const std::string> text);
    // The collected notices of every room, then the changed counts to the watchers.
    Outcome flush();
    bool hasPending() const { return !pending_.empty() || !recounted_.empty(); }
    // "roomList": every room with its member count, by name.
    Outcome list(int asker) const;
    // Whether `fd` hears of changed counts from the next flush on; a closed
    // connection stops with `leaveAll`.
    void watch(int fd, bool on);
    // A member renamed: later member lists show the new entry.
    void renamed(const UserEntryPtr &user);

    bool isMember(int fd, const std::string &room) const;
    // The rooms of a member, by name.
    std::vector<std::string> roomsOf(int fd) const;
    std::size_t roomCount() const { return rooms_.size(); }

private:
    struct Room
    {
        // In the order they entered, newcomers included.
        std::vector<int> members;
        // Entered since the last flush, not yet listed nor announced.
        std::vector<int> newcomers;
        // Left since the last flush, known to the others.
        std::vector<UserEntryPtr> leavers;
    };
    struct User
    {
        UserEntryPtr entry;
        std::set<std::string> rooms;
    };

    static std::vector<int> othersIn(const Room &room, int fd);
    std::shared_ptr<const std::string> notice(const char *kind, const std::string &room, const Roster &users) const;
    Roster entries(const std::vector<int> &users) const;
    void leaveRoom(int fd, std::map<std::string, Room>::iterator room);
    void flushRoom(const std::string &name, Room &room, Outcome &outcome);
    void recount(const std::string &room);
    void flushCounts(Outcome &outcome);

    Settings settings_;
    std::map<std::string, Room> rooms_;
    std::unordered_map<int, User> users_;
    // Rooms with collected notices.
    std::set<std::string> pending_;
    std::set<int> watchers_;
    // Rooms whose count changed since the last flush; kept only while somebody watches.
    std::set<std::string> recounted_;
};

#endif // GROUPROOMS_H
