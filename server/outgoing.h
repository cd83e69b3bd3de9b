#ifndef OUTGOING_H
#define OUTGOING_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "backlog.h"
#include "frame.h"
#include "userlist.h"

class NoticeLog;

// One message waiting for one connection. A chat text is serialised once and
// shared by all its receivers, and so is the user list of all askers; consecutive "newjoin"/"dropline"
// notices waiting for the same connection merge into one "dropline" and one
// "newjoin" frame.
class Outgoing
{
public:
    static Outgoing text(std::shared_ptr<const std::string> text);
    // "onlineClients": everybody in `list` but `exclude`.
    static Outgoing users(const UserList &list, int exclude);
    static Outgoing joined(UserEntryPtr user);
    static Outgoing left(UserEntryPtr user);
    // Entries [from, to) of a log shared by many receivers, as `receiver` sees them.
    static Outgoing fromLog(std::shared_ptr<const NoticeLog> log, std::size_t from, std::size_t to, int receiver);

    // Each user's change in a notice, in order: who left, who joined (either may be null).
    template <class Visit>
    void forEachChange(Visit visit) const
    {
        if (kind_ != Kind::Changes)
            return;
        for (int fd : changes_->order) {
            const Change &change = changes_->byFd.at(fd);
            visit(change.dropped, change.joined);
        }
    }

    bool isChange() const { return kind_ == Kind::Changes || kind_ == Kind::Log; }
    // Merges a later user notice into this waiting one; false when either is
    // something else or this one is full.
    bool absorb(Outgoing &&later);
    // The frames to write, in order (none when merged notices cancelled out).
    std::vector<Frame> frames() const;
    // The same, appended to `out`.
    void appendFrames(std::vector<Frame> &out) const;
    // The same frames as whole texts.
    std::vector<std::shared_ptr<const std::string>> render() const;
    // Bytes the frames will take.
    std::size_t size() const;
    // About what holding this message for `receivers` connections costs: a
    // text counts once, lists are built for each receiver.
    std::size_t cost(std::size_t receivers) const;
    // The part of that cost each receiver's copy takes.
    std::size_t copyCost() const;
    void attach(std::shared_ptr<Backlog::Charge> charge);
    // Runs once the frames were written to the connection (not when they are
    // dropped): what was kept for an absent user may then be let go.
    void whenWritten(std::function<void()> hook);
    void written() const;
    // This receiver's copy leaves (written, dropped, or its receiver fell
    // behind): it pays its part of the sender's debt and holds no more of it.
    void releaseCharges();

    // Upper bound of one merged notice, so one frame stays of modest size.
    static constexpr std::size_t MAX_MERGED = 1024;
    // What one queued copy costs besides its text.
    static constexpr std::size_t COPY_COST = 128;

private:
    enum class Kind { Text, Users, Changes, Log };
    // One user's net change within merged notices.
    struct Change
    {
        UserEntryPtr dropped;
        UserEntryPtr joined;
    };
    struct Changes
    {
        std::vector<int> order;
        std::unordered_map<int, Change> byFd;
    };

    static Outgoing notice(UserEntryPtr dropped, UserEntryPtr joined);
    static std::shared_ptr<const std::string> list(const char *kind, const Roster &users);
    void note(int fd, const UserEntryPtr &dropped, const UserEntryPtr &joined);

    Kind kind_ = Kind::Text;
    std::shared_ptr<const std::string> text_;
    Frame items_; // of a user list
    int exclude_ = 0;
    // Shared by the copies of one notice until one of them merges more.
    std::shared_ptr<Changes> changes_;
    std::shared_ptr<const NoticeLog> log_;
    std::size_t from_ = 0;
    std::size_t to_ = 0;
    std::shared_ptr<Backlog::Charge> charge_;
    std::vector<std::shared_ptr<Backlog::Charge>> mergedCharges_;
    std::shared_ptr<const std::function<void()>> written_;
};

#endif // OUTGOING_H
