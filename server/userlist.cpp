/*
 * Holds the online user list as serialised text: each entry's JSON is appended to a chunked
 * `EntryText`, its span is recorded in `places_`, and its position is recorded under the user's fd
 * in `indexOf_`. `items` returns pieces that point into those chunks, adds each chunk's owner to
 * the frame, and leaves out the asker's span.
 */
#include "userlist.h"

#include <algorithm>

std::unique_ptr<UserList> UserList::of(const Roster &users, std::size_t chunkBytes)
{
    std::unique_ptr<UserList> list(new UserList(chunkBytes));
    list->places_.reserve(users.size());
    list->indexOf_.reserve(users.size());
    for (const UserEntryPtr &user : users)
        list->append(user);
    return list;
}

void UserList::append(const UserEntryPtr &user)
{
    places_.push_back(text_.append(user->json));
    // A repeated fd overwrites its index, so only the latest entry for that fd is skipped.
    indexOf_[user->fd] = places_.size() - 1;
}

Frame UserList::items(int exclude) const
{
    Frame frame;
    const auto found = indexOf_.find(exclude);
    // When `exclude` is not listed, the span is empty with a null text, so no chunk is split.
    const EntryText::Span skip = found == indexOf_.end() ? EntryText::Span{} : places_[found->second];
    auto add = [&frame](const char *from, const char *to) {
        if (to > from)
            frame.pieces.push_back(boost::asio::buffer(from, std::size_t(to - from)));
    };
    // A piece per chunk, around the asker's entry where it has one.
    for (std::size_t c = 0; c < text_.chunkCount(); ++c) {
        const EntryText::Span chunk = text_.chunk(c);
        frame.owners.push_back(text_.owner(c));
        // The asker's chunk becomes two pieces around the entry, and `add` leaves out either piece
        // when it is empty.
        if (skip.text != nullptr && skip.chunk == c) {
            add(chunk.text, skip.text);
            add(skip.text + skip.length, chunk.text + chunk.length);
        } else {
            add(chunk.text, chunk.text + chunk.length);
        }
    }
    EntryText::dropLastComma(frame.pieces);
    return frame;
}
