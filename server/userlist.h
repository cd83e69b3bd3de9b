#ifndef USERLIST_H
#define USERLIST_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "entrytext.h"
#include "frame.h"

// One user as the lists show them, serialised once when the user joins or
// renames and shared by every list that names them.
struct UserEntry
{
    int fd = 0;
    std::string json;
};
using UserEntryPtr = std::shared_ptr<const UserEntry>;
using Roster = std::vector<UserEntryPtr>;

// The online users serialised once for every "onlineClients" answer. A user
// who joins at the end is appended in place, so a room filling up does not
// serialise everybody again for each asker: an answer keeps pointing at the
// entries there were when it was taken.
// Any other change calls for a new list.
class UserList
{
public:
    static constexpr std::size_t CHUNK = 64 * 1024;

    static std::unique_ptr<UserList> of(const Roster &users, std::size_t chunkBytes = CHUNK);

    void append(const UserEntryPtr &user);
    std::size_t size() const { return places_.size(); }

    // The "arrayUser" items, comma-separated, of everybody listed now but
    // `exclude`. Later appends leave it as it is.
    Frame items(int exclude) const;

private:
    explicit UserList(std::size_t chunkBytes) : text_(chunkBytes) {}

    EntryText text_;
    std::vector<EntryText::Span> places_;
    std::unordered_map<int, std::size_t> indexOf_;
};

#endif // USERLIST_H
