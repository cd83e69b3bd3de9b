/*
 * Records each join or leave as an entry in arrays sized once at construction, with its user's
 * text appended to chunked storage and a running byte total kept in ends_. frames reads a range
 * [from, to) for one receiver and skips that receiver's own entries. A mix of joins and leaves is
 * folded through Outgoing into the net change, while a single kind becomes one frame whose buffers
 * point straight into the log's text. render turns those frames into standalone strings, and the
 * log holds its charges for as long as it lives.
 */
#include "noticelog.h"

NoticeLog::NoticeLog(std::size_t capacity, std::size_t chunkBytes)
    : capacity_(capacity)
    , entries_(new Entry[capacity])
    , ends_(new std::size_t[capacity + 1])
    , text_(chunkBytes)
{
    // bytes(0, n) reads ends_[0], so the running total must start at zero.
    ends_[0] = 0;
}

void NoticeLog::add(const UserEntryPtr &dropped, const UserEntryPtr &joined, std::shared_ptr<Backlog::Charge> charge)
{
    // Each entry carries one user, and its text is that user's.
    const UserEntryPtr &user = dropped ? dropped : joined;
    const EntryText::Span text = text_.append(user->json);
    entries_[size_] = Entry{dropped, joined, text};
    // Entries of 10 and 12 bytes give ends_ of 0, 10 and 22, so bytes(1, 2) is 80 + 12.
    ends_[size_ + 1] = ends_[size_] + text.length;
    ++size_;
    if (charge)
        charges_.push_back(std::move(charge));
}

std::vector<Frame> NoticeLog::frames(const std::shared_ptr<const NoticeLog> &self, std::size_t from, std::size_t to,
                                     int receiver) const
{
    bool anyDropped = false, anyJoined = false;
    for (std::size_t i = from; i < to; ++i) {
        const Entry &entry = entries_[i];
        if (entry.fd() == receiver)
            continue;
        anyDropped = anyDropped || entry.dropped;
        anyJoined = anyJoined || entry.joined;
    }
    // Every entry in the range is the receiver's own, so there is nothing to send.
    if (!anyDropped && !anyJoined)
        return {};
    if (anyDropped && anyJoined) {
        // A user may have come and gone, or renamed: the merged notice keeps the net change.
        Outgoing merged;
        bool first = true;
        for (std::size_t i = from; i < to; ++i) {
            const Entry &entry = entries_[i];
            if (entry.fd() == receiver)
                continue;
            Outgoing one = entry.dropped ? Outgoing::left(entry.dropped) : Outgoing::joined(entry.joined);
            if (first)
                merged = std::move(one);
            else
                merged.absorb(std::move(one));
            first = false;
        }
        return merged.frames();
    }
    // Only joins or only leaves: each user once, in order, written straight
    // from the log's text, a piece per run of entries side by side.
    static const auto joinedHead = std::make_shared<const std::string>("{\"stype\":\"newjoin\",\"arrayUser\":[");
    static const auto droppedHead = std::make_shared<const std::string>("{\"stype\":\"dropline\",\"arrayUser\":[");
    static const auto tail = std::make_shared<const std::string>("]}");
    Frame frame;
    const auto &head = anyJoined ? joinedHead : droppedHead;
    // The buffers point into head, the log's text and tail, and these owners keep all three alive
    // for as long as the frame lives.
    frame.owners = {head, self, tail};
    frame.pieces.push_back(boost::asio::buffer(*head));
    EntryText::Span run;
    for (std::size_t i = from; i < to; ++i) {
        const Entry &entry = entries_[i];
        if (entry.fd() == receiver)
            continue;
        // An entry whose text directly follows the previous one in the same chunk widens the
        // current buffer instead of adding another.
        if (run.text != nullptr && entry.text.chunk == run.chunk && run.text + run.length == entry.text.text) {
            run.length += entry.text.length;
            continue;
        }
        if (run.text != nullptr)
            frame.pieces.push_back(boost::asio::buffer(run.text, run.length));
        run = entry.text;
    }
    // run is set by now, because the first pass found at least one entry that is not the
    // receiver's.
    frame.pieces.push_back(boost::asio::buffer(run.text, run.length));
    EntryText::dropLastComma(frame.pieces);
    frame.pieces.push_back(boost::asio::buffer(*tail));
    return {std::move(frame)};
}

std::vector<std::shared_ptr<const std::string>> NoticeLog::render(std::size_t from, std::size_t to, int receiver) const
{
    std::vector<std::shared_ptr<const std::string>> texts;
    // No owner is needed, because each frame is copied into a new string before the call returns.
    for (const Frame &frame : frames(nullptr, from, to, receiver))
        texts.push_back(std::make_shared<const std::string>(frame.text()));
    return texts;
}
