#include "noticelog.h"

namespace {

void appendList(std::string &text, const char *kind)
{
    text += "{\"stype\":\"";
    text += kind;
    text += "\",\"arrayUser\":[";
}

} // namespace

NoticeLog::NoticeLog(std::size_t capacity)
    : capacity_(capacity)
    , entries_(new Entry[capacity])
    , ends_(new std::size_t[capacity + 1])
{
    ends_[0] = 0;
}

void NoticeLog::add(const UserEntryPtr &dropped, const UserEntryPtr &joined, std::shared_ptr<Backlog::Charge> charge)
{
    const UserEntryPtr &user = dropped ? dropped : joined;
    entries_[size_] = Entry{dropped, joined};
    ends_[size_ + 1] = ends_[size_] + user->json.size() + 1;
    ++size_;
    if (charge)
        charges_.push_back(std::move(charge));
}

std::vector<std::shared_ptr<const std::string>> NoticeLog::render(std::size_t from, std::size_t to, int receiver) const
{
    bool anyDropped = false, anyJoined = false;
    for (std::size_t i = from; i < to; ++i) {
        const Entry &entry = entries_[i];
        if ((entry.dropped ? entry.dropped : entry.joined)->fd == receiver)
            continue;
        anyDropped = anyDropped || entry.dropped;
        anyJoined = anyJoined || entry.joined;
    }
    if (!anyDropped && !anyJoined)
        return {};
    if (anyDropped && anyJoined) {
        // A user may have come and gone, or renamed: the merged notice keeps the net change.
        Outgoing merged;
        bool first = true;
        for (std::size_t i = from; i < to; ++i) {
            const Entry &entry = entries_[i];
            if ((entry.dropped ? entry.dropped : entry.joined)->fd == receiver)
                continue;
            Outgoing one = entry.dropped ? Outgoing::left(entry.dropped) : Outgoing::joined(entry.joined);
            if (first)
                merged = std::move(one);
            else
                merged.absorb(std::move(one));
            first = false;
        }
        return merged.render();
    }
    // Only joins or only leaves: each user once, in order, straight from the entries.
    auto text = std::make_shared<std::string>();
    text->reserve(bytes(from, to));
    appendList(*text, anyJoined ? "newjoin" : "dropline");
    bool first = true;
    for (std::size_t i = from; i < to; ++i) {
        const UserEntry &user = *(anyJoined ? entries_[i].joined : entries_[i].dropped);
        if (user.fd == receiver)
            continue;
        if (!first)
            *text += ',';
        first = false;
        *text += user.json;
    }
    *text += "]}";
    return {std::move(text)};
}
