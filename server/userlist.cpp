#include "userlist.h"

#include <algorithm>

std::unique_ptr<UserList> UserList::of(const Roster &users, std::size_t chunkBytes)
{
    std::unique_ptr<UserList> list(new UserList(std::max<std::size_t>(chunkBytes, 1)));
    list->places_.reserve(users.size());
    list->indexOf_.reserve(users.size());
    for (const UserEntryPtr &user : users)
        list->append(user);
    return list;
}

void UserList::append(const UserEntryPtr &user)
{
    const std::size_t length = user->json.size() + 1;
    if (chunks_.empty() || chunks_.back()->size() + length > chunks_.back()->capacity()) {
        // A fresh chunk: earlier answers still point into the full one.
        auto chunk = std::make_shared<std::string>();
        chunk->reserve(std::max(chunkBytes_, length));
        chunks_.push_back(std::move(chunk));
    }
    std::string &chunk = *chunks_.back();
    places_.push_back({chunks_.size() - 1, chunk.size(), length});
    indexOf_[user->fd] = places_.size() - 1;
    // Within the reserved capacity: the bytes answers point at stay where they are.
    chunk += user->json;
    chunk += ',';
}

Frame UserList::items(int exclude) const
{
    Frame frame;
    std::size_t skipFrom = 0, skipTo = 0, skipChunk = chunks_.size();
    const auto found = indexOf_.find(exclude);
    if (found != indexOf_.end()) {
        const Place &place = places_[found->second];
        skipChunk = place.chunk;
        skipFrom = place.offset;
        skipTo = place.offset + place.length;
    }
    auto add = [&frame](const std::string &chunk, std::size_t from, std::size_t to) {
        if (to > from)
            frame.pieces.push_back(boost::asio::buffer(chunk.data() + from, to - from));
    };
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const std::string &chunk = *chunks_[c];
        frame.owners.push_back(chunks_[c]);
        if (c == skipChunk) {
            add(chunk, 0, skipFrom);
            add(chunk, skipTo, chunk.size());
        } else {
            add(chunk, 0, chunk.size());
        }
    }
    // Every entry carries a comma after it; the last one listed goes without.
    if (!frame.pieces.empty()) {
        const boost::asio::const_buffer last = frame.pieces.back();
        frame.pieces.back() = boost::asio::buffer(last.data(), last.size() - 1);
        if (frame.pieces.back().size() == 0)
            frame.pieces.pop_back();
    }
    return frame;
}
