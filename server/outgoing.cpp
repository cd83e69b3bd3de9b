/*
 * Holds one queued message in one of four forms: a shared text, a user list built from UserList
 * pieces, a set of per-user changes, or a range of a NoticeLog. Notices merge through absorb,
 * which either extends a log range or folds later changes into this message's map, copying the map
 * first when other copies share it. frames, render and size each switch on the form. The charges
 * attached to a message or taken over by absorb are paid once by releaseCharges.
 */
#include "outgoing.h"

#include <utility>

#include "noticelog.h"

namespace {

std::size_t listSize(const Roster &users)
{
    // The 40 bytes cover the frame's head and tail; each user adds its text and a comma.
    std::size_t bytes = 40;
    for (const UserEntryPtr &user : users)
        bytes += user->json.size() + 1;
    return bytes;
}

} // namespace

Outgoing Outgoing::text(std::shared_ptr<const std::string> text)
{
    Outgoing out;
    out.kind_ = Kind::Text;
    out.text_ = std::move(text);
    return out;
}

Outgoing Outgoing::users(const UserList &list, int exclude)
{
    Outgoing out;
    out.kind_ = Kind::Users;
    out.items_ = list.items(exclude);
    return out;
}

Outgoing Outgoing::joined(UserEntryPtr user)
{
    return notice(nullptr, std::move(user));
}

Outgoing Outgoing::left(UserEntryPtr user)
{
    return notice(std::move(user), nullptr);
}

Outgoing Outgoing::fromLog(std::shared_ptr<const NoticeLog> log, std::size_t from, std::size_t to, int receiver)
{
    Outgoing out;
    out.kind_ = Kind::Log;
    out.log_ = std::move(log);
    out.from_ = from;
    out.to_ = to;
    out.exclude_ = receiver;
    return out;
}

Outgoing Outgoing::notice(UserEntryPtr dropped, UserEntryPtr joined)
{
    Outgoing out;
    out.kind_ = Kind::Changes;
    out.changes_ = std::make_shared<Changes>();
    // A notice is keyed by the fd of the one user it carries.
    out.note(dropped ? dropped->fd : joined->fd, dropped, joined);
    return out;
}

void Outgoing::note(int fd, const UserEntryPtr &dropped, const UserEntryPtr &joined)
{
    auto found = changes_->byFd.find(fd);
    if (found == changes_->byFd.end()) {
        changes_->order.push_back(fd);
        changes_->byFd.emplace(fd, Change{dropped, joined});
        return;
    }
    // A user who came and went while waiting is not heard of at all; one the
    // receiver knew before still leaves.
    Change &change = found->second;
    // dropped stays from the first notice. A join then a leave leaves both null, so the user
    // vanishes; a leave then a join (a rename) keeps the old entry dropped and the new one joined.
    change.joined = joined;
}

bool Outgoing::absorb(Outgoing &&later)
{
    // Later entries of the same log only widen the range; whatever lies between
    // is the receiver's own and left out anyway.
    if (kind_ == Kind::Log || later.kind_ == Kind::Log) {
        // Range [3, 5) takes [5, 8) or [7, 9), giving [3, 8) or [3, 9). [4, 6) overlaps and is
        // refused, and so is a change notice or a different log.
        if (kind_ != later.kind_ || log_ != later.log_ || later.from_ < to_)
            return false;
        to_ = later.to_;
        return true;
    }
    if (kind_ != Kind::Changes || later.kind_ != Kind::Changes || changes_->order.size() >= MAX_MERGED)
        return false;
    // A notice fresh from the room is shared by all its receivers' copies.
    if (changes_.use_count() > 1)
        changes_ = std::make_shared<Changes>(*changes_);
    for (int fd : later.changes_->order) {
        const Change &change = later.changes_->byFd.at(fd);
        note(fd, change.dropped, change.joined);
    }
    // The absorbed message's charges move here, so releaseCharges on this message pays them.
    if (later.charge_)
        mergedCharges_.push_back(std::move(later.charge_));
    for (auto &charge : later.mergedCharges_)
        mergedCharges_.push_back(std::move(charge));
    return true;
}

void Outgoing::appendFrames(std::vector<Frame> &out) const
{
    // A chat text, the most common by far, goes without a list of its own.
    if (kind_ == Kind::Text) {
        out.push_back(Frame::whole(text_));
        return;
    }
    for (Frame &frame : frames())
        out.push_back(std::move(frame));
}

std::vector<Frame> Outgoing::frames() const
{
    // log_ is passed as self, so the frames keep the log alive.
    if (kind_ == Kind::Log)
        return log_->frames(log_, from_, to_, exclude_);
    if (kind_ != Kind::Users) {
        std::vector<Frame> frames;
        for (auto &text : render())
            frames.push_back(Frame::whole(std::move(text)));
        return frames;
    }
    static const auto head = std::make_shared<const std::string>("{\"stype\":\"onlineClients\",\"arrayUser\":[");
    static const auto tail = std::make_shared<const std::string>("]}");
    Frame frame;
    // The list's own owners, plus head and tail, keep every buffer's bytes alive.
    frame.owners = items_.owners;
    frame.owners.push_back(head);
    frame.owners.push_back(tail);
    frame.pieces.reserve(items_.pieces.size() + 2);
    frame.pieces.push_back(boost::asio::buffer(*head));
    frame.pieces.insert(frame.pieces.end(), items_.pieces.begin(), items_.pieces.end());
    frame.pieces.push_back(boost::asio::buffer(*tail));
    return {std::move(frame)};
}

std::vector<std::shared_ptr<const std::string>> Outgoing::render() const
{
    switch (kind_) {
    case Kind::Text:
        return {text_};
    case Kind::Users:
        return {std::make_shared<const std::string>(frames().front().text())};
    case Kind::Log:
        return log_->render(from_, to_, exclude_);
    case Kind::Changes:
        break;
    }
    // Leaves go in the first frame and joins in the second, each in the order users were first
    // noted. A user with both a leave and a join appears in both frames.
    Roster dropped, joined;
    for (int fd : changes_->order) {
        const auto found = changes_->byFd.find(fd);
        if (found->second.dropped)
            dropped.push_back(found->second.dropped);
        if (found->second.joined)
            joined.push_back(found->second.joined);
    }
    std::vector<std::shared_ptr<const std::string>> frames;
    if (!dropped.empty())
        frames.push_back(list("dropline", dropped));
    if (!joined.empty())
        frames.push_back(list("newjoin", joined));
    return frames;
}

std::size_t Outgoing::size() const
{
    switch (kind_) {
    case Kind::Text:
        return text_->size();
    case Kind::Users:
        return items_.size() + 40;
    case Kind::Log:
        return log_->bytes(from_, to_);
    case Kind::Changes:
        break;
    }
    // The 80 bytes cover the heads and tails of two frames; each user adds its text and a comma.
    std::size_t bytes = 80;
    for (const auto &entry : changes_->byFd) {
        for (const UserEntryPtr &user : {entry.second.dropped, entry.second.joined}) {
            if (user)
                bytes += user->json.size() + 1;
        }
    }
    return bytes;
}

std::size_t Outgoing::cost(std::size_t receivers) const
{
    const std::size_t own = size();
    // A 1000-byte text for 10 receivers costs 1000 + 10 × 128 = 2280. A 1000-byte list, which is
    // built for each receiver, costs 10 × 1128 = 11280.
    return kind_ == Kind::Text ? own + receivers * COPY_COST : receivers * (own + COPY_COST);
}

void Outgoing::attach(std::shared_ptr<Backlog::Charge> charge)
{
    // An earlier charge is kept among the merged ones, so it is still paid.
    if (charge_)
        mergedCharges_.push_back(std::move(charge_));
    charge_ = std::move(charge);
}

void Outgoing::whenWritten(std::function<void()> hook)
{
    // The hook is held through a shared pointer, so copies of this message share one hook.
    written_ = std::make_shared<const std::function<void()>>(std::move(hook));
}

void Outgoing::written() const
{
    if (written_)
        (*written_)();
}

std::size_t Outgoing::copyCost() const
{
    return kind_ == Kind::Text ? COPY_COST : size() + COPY_COST;
}

void Outgoing::releaseCharges()
{
    if (charge_)
        charge_->payCopy();
    for (const auto &charge : mergedCharges_)
        charge->payCopy();
    charge_.reset();
    // The charges are cleared after paying, so a second release pays nothing.
    mergedCharges_.clear();
}

std::shared_ptr<const std::string> Outgoing::list(const char *kind, const Roster &users)
{
    auto text = std::make_shared<std::string>();
    text->reserve(listSize(users));
    *text += "{\"stype\":\"";
    *text += kind;
    *text += "\",\"arrayUser\":[";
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
