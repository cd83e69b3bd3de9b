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
    };

    GroupRooms();
    explicit GroupRooms(Settings settings);

    // 1 to maxName bytes of valid UTF-8 without control characters.
    bool isValidName(const std::string &room) const;

    // The entrant gets every member ("roomMembers"), the others the entrant
    // ("roomjoin"). Entering again only lists the members again.
    Outcome enter(const UserEntryPtr &user, const std::string &room);
    // The rest of the room gets "roomleave"; the last one out ends the room.
    Outcome leave(int fd, const std::string &room);
    // Every room of a user who went offline.
    Outcome leaveAll(int fd);
    // "roommsg" to every other member; refused for a non-member. `text` is the
    // whole frame, built by the caller once.
    Outcome post(int fd, const std::string &room, std::shared_ptr<const std::string> text);
    // "roomList": every room with its member count, by name.
    Outcome list(int asker) const;
    // A member renamed: later member lists show the new entry.
    void renamed(const UserEntryPtr &user);

    bool isMember(int fd, const std::string &room) const;
    std::size_t roomCount() const { return rooms_.size(); }

private:
    struct Room
    {
        // In the order they entered.
        std::vector<int> members;
    };
    struct User
    {
        UserEntryPtr entry;
        std::set<std::string> rooms;
    };

    static std::vector<int> othersIn(const Room &room, int fd);
    std::shared_ptr<const std::string> notice(const char *kind, const std::string &room,
                                              const std::vector<int> &users) const;
    Outcome leaveRoom(int fd, std::map<std::string, Room>::iterator room);

    Settings settings_;
    std::map<std::string, Room> rooms_;
    std::unordered_map<int, User> users_;
};

#endif // GROUPROOMS_H
