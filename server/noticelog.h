#ifndef NOTICELOG_H
#define NOTICELOG_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "backlog.h"
#include "entrytext.h"
#include "frame.h"
#include "outgoing.h"

// Users joining and leaving, in the room's order, held once for every
// receiver. The hub appends while it holds the room; each receiver is handed a
// range of it and renders only that range, so a join costs the room one entry,
// not one notice per receiver. The entries and their text live in storage that
// never moves: a range handed out stays readable from any thread while later
// entries are appended behind it, and its frame is written straight from there.
class NoticeLog
{
public:
    // `chunkBytes`: the text is kept in pieces of about this size.
    explicit NoticeLog(std::size_t capacity, std::size_t chunkBytes = 64 * 1024);

    // The appending side, under the hub's lock.
    std::size_t size() const { return size_; }
    bool full() const { return size_ == capacity_; }
    void add(const UserEntryPtr &dropped, const UserEntryPtr &joined, std::shared_ptr<Backlog::Charge> charge);

    // The "dropline"/"newjoin" frames of entries [from, to) for `receiver`,
    // leaving out its own entries; notices about one user merge to the net
    // change. `self` keeps the log alive for as long as the frames are.
    std::vector<Frame> frames(const std::shared_ptr<const NoticeLog> &self, std::size_t from, std::size_t to,
                              int receiver) const;
    // The same frames as whole texts.
    std::vector<std::shared_ptr<const std::string>> render(std::size_t from, std::size_t to, int receiver) const;
    // About the bytes of those frames.
    std::size_t bytes(std::size_t from, std::size_t to) const { return 80 + ends_[to] - ends_[from]; }

private:
    struct Entry
    {
        UserEntryPtr dropped;
        UserEntryPtr joined;
        // The user's text followed by a comma.
        EntryText::Span text;

        // The user the entry is about.
        int fd() const { return (dropped ? dropped : joined)->fd; }
    };

    const std::size_t capacity_;
    std::size_t size_ = 0;
    std::unique_ptr<Entry[]> entries_;
    // Sums of the entries' sizes: ends_[i] covers entries before i.
    std::unique_ptr<std::size_t[]> ends_;
    EntryText text_;
    // Paid back when the last receiver lets the log go.
    std::vector<std::shared_ptr<Backlog::Charge>> charges_;
};

#endif // NOTICELOG_H
