#include "hub.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include <boost/asio/steady_timer.hpp>

#include "log.h"
#include "logtext.h"
#include "randomuuid.h"
#include "session.h"

namespace {


// How long user notices are collected before everybody is handed them. Each
// hand-over is a write to every receiver, so a larger room collects longer:
// however large, it writes at most about 20,000 notice frames a second.
constexpr std::chrono::milliseconds NOTICE_COLLECTION{10};
constexpr std::chrono::microseconds COLLECTION_PER_RECEIVER{50};
// Broadcasts one sender may have queued at once, whatever the size of the room.
constexpr std::size_t BROADCASTS_IN_FLIGHT = 8;
// Kept texts read per step, and steps handed over but not yet written: enough
// to keep a connection busy, little enough to read nothing long under a lock.
constexpr std::size_t KEPT_BATCH = 256;
constexpr std::size_t KEPT_IN_FLIGHT = 2;
// Texts waiting for the store to take them; past this a store that cannot keep
// up keeps nothing more (count 0) rather than holding the texts in memory.
constexpr std::size_t KEEPS_PENDING = 4096;

ChatRoom::Settings roomSettings(const ServerOptions &options)
{
    ChatRoom::Settings settings;
    settings.maxMessage = options.maxMessage;
    settings.rooms.roomsPerUser = options.maxRoomsPerUser;
    settings.rooms.membersPerRoom = options.maxRoomMembers;
    return settings;
}

std::shared_ptr<NoticeLog> freshLog()
{
    return std::make_shared<NoticeLog>(Outgoing::MAX_MERGED);
}

} // namespace

Hub::Hub(const ServerOptions &options)
    : options_(options)
    // What waits for a receiver that keeps pace with the room is at most the
    // room's total: below a receiver's bound, a burst cuts no reader.
    , ledger_(std::max(queueLimit(), std::min(64 * queueLimit(), options.maxBacklog / 2)))
    , room_(randomUuid, roomSettings(options))
    , link_(std::make_unique<RoomLink>())
    , remoteBacklog_(std::make_shared<Backlog>(ledger_, SIZE_MAX))
    , roomNoticeBacklog_(std::make_shared<Backlog>(ledger_, SIZE_MAX))
    , log_(freshLog())
{
    room_.setRateLimit(options.rateLimit, options.rateBurst);
}

Hub::~Hub()
{
    std::shared_ptr<OfflineCourier> courier;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        courier.swap(courier_);
        catchUps_.clear();
    }
    // Outside the lock: a read in progress ends with a call back into the hub.
    if (courier)
        courier->stop();
    stopAccounts();
    link_.reset();
}

void Hub::attach(std::unique_ptr<RoomLink> link)
{
    std::lock_guard<std::mutex> lock(mutex_);
    link_ = std::move(link);
}

void Hub::useExecutor(boost::asio::any_io_executor executor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    executor_ = std::move(executor);
}

std::size_t Hub::queueLimit() const
{
    // Well below a receiver's bound, so one sender's burst never overflows a reader.
    const std::size_t wanted = std::max<std::size_t>(1024 * 1024, 16 * options_.maxMessage);
    return std::max(options_.maxMessage, std::min(wanted, options_.maxBacklog / 4));
}

int Hub::add(Session &session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int connection = room_.open();
    if (connection > 0) {
        sessions_[connection] = &session;
        fitConnectionFloor();
    }
    return connection;
}

std::optional<Hub::PendingCheck> Hub::receive(int connection, const std::string &text,
                                              const std::shared_ptr<Backlog> &sender, bool plainRemote,
                                              WriterKicks *wake)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ChatRoom::Outcome outcome = room_.receive(connection, text);
    if (!outcome.ignored.empty()) {
        // A malformed join may still carry a password: such text is not logged.
        const bool secret = text.find("password") != std::string::npos;
        debug("conn " + std::to_string(connection) + ": ignored (" + outcome.ignored + ")" +
              (secret ? " text withheld" : ": " + LogText::escape(text)));
    }
    std::optional<PendingCheck> pending;
    if (outcome.admission.pending && gate_) {
        const bool abusive = outcome.abusive;
        ChatRoom::JoinRequest request = std::move(outcome.admission);
        AccountGate::Decision decision =
            gate_->decide({request.nickname, request.hasPassword, plainRemote});
        switch (decision.kind) {
        case AccountGate::Decision::Kind::Admit:
            outcome = room_.admit(connection, request.nickname, false);
            break;
        case AccountGate::Decision::Kind::Refuse:
            debug("conn " + std::to_string(connection) + ": join as \"" + LogText::escape(request.nickname) +
                  "\" refused (" + decision.reason + ")");
            outcome = room_.refuse(connection, decision.reason, decision.message);
            break;
        case AccountGate::Decision::Kind::Check:
            pending = PendingCheck{request.nickname, std::move(request.password), std::move(decision.hash)};
            break;
        }
        outcome.abusive = outcome.abusive || abusive;
    }
    link_->share(outcome);
    dispatch(outcome, sender, wake);
    if (outcome.abusive) {
        const auto it = sessions_.find(connection);
        if (it != sessions_.end())
            it->second->refuse();
    }
    return pending;
}

void Hub::finishJoin(int connection, const std::string &nickname, PasswordChecker::Verdict verdict,
                     const std::shared_ptr<Backlog> &sender)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ChatRoom::Outcome outcome;
    if (verdict == PasswordChecker::Verdict::Verified) {
        outcome = room_.admit(connection, nickname, true);
    } else {
        AccountGate::Decision refusal = AccountGate::refusal("password");
        if (verdict == PasswordChecker::Verdict::Busy) {
            debug("too many password checks waiting; conn " + std::to_string(connection) + " refused");
            refusal.message = "The server is busy checking passwords; try again shortly.";
        }
        outcome = room_.refuse(connection, refusal.reason, refusal.message);
    }
    link_->share(outcome);
    dispatch(outcome, sender);
}

void Hub::useAccounts(std::unique_ptr<AccountGate> gate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    gate_ = std::move(gate);
    room_.requireAdmission(gate_ != nullptr);
    wireOfflineLocked();
}

void Hub::stopAccounts()
{
    std::unique_ptr<AccountGate> gate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gate.swap(gate_);
    }
    // Let go outside the lock: going waits for the check running now.
}

void Hub::remove(int connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(connection);
    if (it == sessions_.end())
        return;
    const std::shared_ptr<Backlog> payer = it->second->backlog();
    sessions_.erase(it);
    fitConnectionFloor();
    const auto catchUp = catchUps_.find(connection);
    if (catchUp != catchUps_.end()) {
        // What it did not get waits for its next arrival; the held copies pay their senders back.
        if (courier_)
            courier_->finished(catchUp->second.account);
        catchUps_.erase(catchUp);
    }
    ChatRoom::Outcome outcome = room_.close(connection);
    link_->share(outcome);
    // A server being stopped owes nobody a "dropline".
    if (!stopping_)
        dispatch(outcome, payer);
    if (sessions_.size() < sessions_.bucket_count() / 4)
        sessions_.rehash(0);
}

void Hub::recheckLaggards(std::chrono::steady_clock::duration period)
{
    // Each held sender asks every period: in a join storm thousands are held at once.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = lastRecheck_.load(std::memory_order_relaxed);
    if (now - last < period.count() || !lastRecheck_.compare_exchange_strong(last, now, std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &entry : sessions_)
        entry.second->recheckLag();
}

void Hub::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
}

void Hub::keepOffline(OfflineStore *store)
{
    std::shared_ptr<OfflineCourier> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        offline_ = store;
        old = std::move(courier_);
        catchUps_.clear();
        keepsPending_ = 0;
        if (store != nullptr)
            courier_ = std::make_shared<OfflineCourier>(
                *store, KEPT_BATCH,
                [this](int fd, std::uint64_t generation, std::vector<OfflineStore::Waiting> batch) {
                    keptRead(fd, generation, std::move(batch));
                },
                [this](int fd, std::uint64_t generation) { keptWritten(fd, generation); });
        wireOfflineLocked();
    }
    if (old)
        old->stop();
}

void Hub::wireOfflineLocked()
{
    // Asked under the hub's lock, as every room step is, so the gate cannot go meanwhile.
    room_.keepOffline(offline_, [this](const std::string &name) { return gate_ && gate_->isAccount(name); });
}

void Hub::setRateLimit(double rate, unsigned burst)
{
    std::lock_guard<std::mutex> lock(mutex_);
    room_.setRateLimit(rate, burst);
}

void Hub::debug(const std::string &line) const
{
    Log::debug(line);
}

std::vector<int> Hub::connectionIds()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> ids;
    ids.reserve(sessions_.size());
    for (const auto &entry : sessions_)
        ids.push_back(entry.first);
    return ids;
}

void Hub::shutdown(int connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(connection);
    if (it != sessions_.end())
        it->second->shutdown();
}

std::pair<std::size_t, std::size_t> Hub::usersOnline()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<int> &online = room_.online();
    // Remote users have negative keys.
    const auto local = std::count_if(online.begin(), online.end(), [](int fd) { return fd > 0; });
    return {static_cast<std::size_t>(local), online.size()};
}

void Hub::fitConnectionFloor()
{
    // Room for a few broadcasts in flight per sender, so that each receiver's
    // write carries several of them.
    ledger_.setConnectionFloor(BROADCASTS_IN_FLIGHT * Outgoing::COPY_COST * sessions_.size());
}

void Hub::dispatch(ChatRoom::Outcome &outcome, const std::shared_ptr<Backlog> &payer, WriterKicks *wake)
{
    deliver(outcome, payer);
    if (!outcome.keep.account.empty())
        keepLater(std::move(outcome.keep));
    if (outcome.catchUpFd != 0)
        beginCatchUp(outcome.catchUpFd, outcome.catchUpAccount);
    // The writers woken above start together, one hand-over per event loop.
    if (wake != nullptr)
        kicks_.moveInto(*wake);
    else
        kicks_.flush();
}

void Hub::deliver(ChatRoom::Outcome &outcome, const std::shared_ptr<Backlog> &payer)
{
    // The room's join answers with one "newjoin" and a rename with "dropline"
    // then "newjoin" for the same user; only the former is a newcomer.
    int renamed = 0;
    for (ChatRoom::Post &post : outcome.posts) {
        if (post.message.isChange()) {
            post.message.forEachChange([&](const UserEntryPtr &dropped, const UserEntryPtr &joined) {
                if (dropped)
                    renamed = dropped->fd;
                note(dropped, joined, joined && !dropped && joined->fd != renamed, payer);
            });
            continue;
        }
        if (post.recipients.empty())
            continue;
        // The payer owes the message until its last copy is written or dropped.
        post.message.attach(payer->charge(post.message.cost(post.recipients.size()), post.message.copyCost()));
        for (int fd : post.recipients) {
            const auto it = sessions_.find(fd);
            if (it == sessions_.end())
                continue;
            handOver(fd, *it->second);
            sendTo(fd, *it->second, post.message);
        }
    }
    // Group room notices are collected and handed out with the user notices.
    if (log_->size() == 0 && !room_.hasRoomNotices()) {
        handOverDue_ = false;
        return;
    }
    if (handOverDue_ || log_->full() || !executor_) {
        handOverAll();
        ChatRoom::Outcome roomNotices = room_.flushRooms();
        deliver(roomNotices, roomNoticeBacklog_);
        return;
    }
    if (handOverArmed_)
        return;
    handOverArmed_ = true;
    auto timer = std::make_shared<boost::asio::steady_timer>(
        executor_, NOTICE_COLLECTION + COLLECTION_PER_RECEIVER * sessions_.size());
    timer->async_wait([this, timer](boost::system::error_code) {
        std::lock_guard<std::mutex> lock(mutex_);
        handOverArmed_ = false;
        handOverDue_ = true;
        ChatRoom::Outcome nothing;
        dispatch(nothing, nullptr);
    });
}

void Hub::note(const UserEntryPtr &dropped, const UserEntryPtr &joined, bool newcomer,
               const std::shared_ptr<Backlog> &payer)
{
    if (log_->full())
        handOverAll();
    const UserEntryPtr &user = dropped ? dropped : joined;
    if (!room_.isOnline(user->fd))
        handed_.erase(user->fd);
    // Held once however many receive it; the payer owes it until all have.
    log_->add(dropped, joined, payer->charge(user->json.size() + Outgoing::COPY_COST));
    // A newcomer was not there for what the log held before.
    if (newcomer)
        handed_[user->fd] = log_->size();
}

void Hub::handOver(int connection, Session &session)
{
    const std::size_t end = log_->size();
    if (end == 0)
        return;
    std::size_t from = 0;
    const auto it = handed_.find(connection);
    if (it != handed_.end())
        from = it->second;
    else if (!room_.isOnline(connection))
        return;
    if (from < end)
        sendTo(connection, session, Outgoing::fromLog(log_, from, end, connection));
    handed_[connection] = end;
}

void Hub::handOverAll()
{
    handOverDue_ = false;
    for (int fd : room_.online()) {
        const auto it = sessions_.find(fd);
        if (it != sessions_.end())
            handOver(fd, *it->second);
    }
    log_ = freshLog();
    handed_.clear();
}

void Hub::remoteJoined(const ChatRoom::Presence &user)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ChatRoom::Outcome outcome = room_.joinRemote(user);
    dispatch(outcome, remoteBacklog_);
}

void Hub::remoteLeft(const std::string &uuid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ChatRoom::Outcome outcome = room_.leaveRemote(uuid);
    dispatch(outcome, remoteBacklog_);
}

void Hub::relayed(const std::string &kind, const std::string &target, std::shared_ptr<const std::string> message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ChatRoom::Outcome outcome = room_.deliverRelayed(kind, target, std::move(message));
    dispatch(outcome, remoteBacklog_);
}

void Hub::placed(const std::string &uuid, std::uint64_t order)
{
    std::lock_guard<std::mutex> lock(mutex_);
    room_.placeLocal(uuid, order);
}

void Hub::remoteChanged(const std::vector<ChatRoom::Presence> &joined, const std::vector<std::string> &left)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Under one lock every notice lands in the same collection.
    for (const std::string &uuid : left) {
        ChatRoom::Outcome outcome = room_.leaveRemote(uuid);
        deliver(outcome, remoteBacklog_);
    }
    for (const ChatRoom::Presence &user : joined) {
        ChatRoom::Outcome outcome = room_.joinRemote(user);
        deliver(outcome, remoteBacklog_);
    }
    kicks_.flush();
}

void Hub::sendTo(int connection, Session &session, Outgoing message)
{
    if (!catchUps_.empty()) {
        const auto catchUp = catchUps_.find(connection);
        // User notices wait too: a user list answered meanwhile must not come after newer notices.
        if (catchUp != catchUps_.end()) {
            catchUp->second.held.push_back(std::move(message));
            return;
        }
    }
    session.send(std::move(message), kicks_);
}

void Hub::beginCatchUp(int connection, const std::string &account)
{
    if (!courier_ || sessions_.count(connection) == 0)
        return;
    // Arriving again (a rename) starts over for the new name; what is held stays held.
    CatchUp &catchUp = catchUps_[connection];
    if (!catchUp.account.empty())
        courier_->finished(catchUp.account);
    catchUp.generation = ++catchUpCount_;
    catchUp.account = account;
    catchUp.after = 0;
    catchUp.inFlight = 0;
    catchUp.reading = false;
    readMoreLocked(connection);
}

void Hub::readMoreLocked(int connection)
{
    CatchUp &catchUp = catchUps_.at(connection);
    if (catchUp.reading || catchUp.inFlight >= KEPT_IN_FLIGHT)
        return;
    catchUp.reading = true;
    courier_->read(connection, catchUp.generation, catchUp.account, catchUp.after);
}

void Hub::keptRead(int connection, std::uint64_t generation, std::vector<OfflineStore::Waiting> batch)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A courier being stopped may still report.
    if (!courier_)
        return;
    const auto it = catchUps_.find(connection);
    const auto session = sessions_.find(connection);
    if (it == catchUps_.end() || it->second.generation != generation || session == sessions_.end())
        return;
    CatchUp &catchUp = it->second;
    catchUp.reading = false;
    const bool last = batch.size() < courier_->batch();
    const std::shared_ptr<Backlog> &payer = session->second->backlog();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Outgoing message = Outgoing::text(std::make_shared<const std::string>(std::move(batch[i].frame)));
        // Removed once written: a crash before that delivers again, and the
        // reader drops what it already has by the sender's id.
        if (i + 1 == batch.size())
            message.whenWritten([courier = std::weak_ptr<OfflineCourier>(courier_), connection, generation,
                                 account = catchUp.account, seq = batch[i].seq] {
                if (const auto alive = courier.lock())
                    alive->written(connection, generation, account, seq);
            });
        message.attach(payer->charge(message.cost(1), message.copyCost()));
        session->second->send(std::move(message), kicks_);
    }
    if (!batch.empty()) {
        catchUp.after = batch.back().seq;
        ++catchUp.inFlight;
    }
    if (last) {
        // Everything kept is on its way: what came meanwhile follows, in order.
        courier_->finished(catchUp.account);
        std::vector<Outgoing> held = std::move(catchUp.held);
        catchUps_.erase(it);
        for (Outgoing &message : held)
            session->second->send(std::move(message), kicks_);
        handOver(connection, *session->second);
    } else {
        readMoreLocked(connection);
    }
    kicks_.flush();
}

void Hub::keptWritten(int connection, std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = catchUps_.find(connection);
    if (!courier_ || it == catchUps_.end() || it->second.generation != generation)
        return;
    if (it->second.inFlight > 0)
        --it->second.inFlight;
    readMoreLocked(connection);
}

void Hub::keepLater(ChatRoom::Keep keep)
{
    if (!courier_ || keepsPending_ >= KEEPS_PENDING) {
        debug("conn " + std::to_string(keep.sender) + ": a text for " + LogText::escape(keep.account)
              + " not kept: " + (courier_ ? "the store is behind" : "no store"));
        keptAnswered(keep, false);
        return;
    }
    ++keepsPending_;
    std::string account = keep.account;
    std::string frame = keep.frame;
    const auto at = keep.at;
    courier_->keep(std::move(account), std::move(frame), at, [this, keep = std::move(keep)](bool stored) {
        std::lock_guard<std::mutex> lock(mutex_);
        --keepsPending_;
        keptAnswered(keep, stored);
        kicks_.flush();
    });
}

void Hub::keptAnswered(const ChatRoom::Keep &keep, bool stored)
{
    ChatRoom::Outcome answer = room_.kept(keep, stored);
    const auto session = sessions_.find(keep.sender);
    if (answer.posts.empty() || session == sessions_.end())
        return;
    deliver(answer, session->second->backlog());
}
