/*
 * Keeps texts for absent accounts in a JetStream stream, one subject per account, bounded by age,
 * count and bytes. `ready` creates the stream, or brings an existing one to the configured limits,
 * before any keep or read. `keep` counts what an account already holds from running headers on its
 * oldest and newest texts, drops the oldest past a bound, and publishes only if nobody else wrote
 * meanwhile. `waiting` reads through a pull consumer cached per account and position. `remove`
 * purges what was delivered, and `finished` closes that account's consumers.
 */
#include "jetstreamofflinestore.h"
#include "natssubject.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The one stream takes every subject under this prefix; `subjectOf` puts each account's texts one
// token below it.
const char *const SUBJECTS = "mivo.offline.>";
// Stamped on each kept text: NUMBER is its running count for the account, TOTAL the running byte
// sum including itself, and RECEIVED its arrival in milliseconds since the epoch. `keep` counts
// from the first two and `waiting` expires texts by the third.
const char *const NUMBER = "Mivo-Number";
const char *const TOTAL = "Mivo-Total";
const char *const RECEIVED = "Mivo-Received";
// A keep runs under the room's lock: NATS that does not answer soon fails it.
constexpr std::int64_t KEEP_WAIT_MS = 1000;
// How long reading waits, both to open a consumer and for each fetch request; the fetch expiry
// takes it in nanoseconds.
constexpr std::int64_t READ_WAIT_MS = 5000;
// Concurrent keeps for one account from several nodes: each retries on the other's write.
constexpr int KEEP_ATTEMPTS = 4;
constexpr int FETCH_BATCH = 256;
// A reading whose node died is forgotten by NATS after this.
constexpr std::int64_t READER_IDLE_NS = 120LL * 1000 * 1000 * 1000;

// A header that is absent or not a number reads as 0, which is also what a first text's running
// counts start from.
std::uint64_t header(natsMsg *msg, const char *key)
{
    const char *value = nullptr;
    if (natsMsgHeader_Get(msg, key, &value) != NATS_OK || value == nullptr)
        return 0;
    return std::strtoull(value, nullptr, 10);
}

// Adds the client library's last error detail when there is one.
std::string statusText(natsStatus status)
{
    const char *last = nats_GetLastError(nullptr);
    return std::string(natsStatus_GetText(status)) + (last != nullptr && *last != '\0' ? std::string(": ") + last : "");
}

jsOptions waitFor(std::int64_t ms)
{
    jsOptions options;
    jsOptions_Init(&options);
    options.Wait = ms;
    return options;
}

} // namespace

JetStreamOfflineStore::JetStreamOfflineStore(Context context, Limits limits, unsigned replicas, Log log, Now now)
    : context_(std::move(context))
    , limits_(limits)
    , replicas_(replicas)
    , log_(std::move(log))
    , now_(std::move(now))
{
}

JetStreamOfflineStore::~JetStreamOfflineStore()
{
    std::lock_guard<std::mutex> lock(readersMutex_);
    for (auto &entry : readers_)
        close(entry.second);
}

std::string JetStreamOfflineStore::subjectOf(const std::string &account)
{
    return "mivo.offline." + NatsSubject::token(account);
}

void JetStreamOfflineStore::log(const std::string &line) const
{
    if (log_)
        log_(line);
}

std::int64_t JetStreamOfflineStore::nowMs() const
{
    const Clock::time_point now = now_ ? now_() : Clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

// Checked again under the lock, so two threads that both find the stream not ready create or
// update it only once.
bool JetStreamOfflineStore::ready(jsCtx *js)
{
    if (ready_)
        return true;
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (ready_)
        return true;
    jsOptions options = waitFor(KEEP_WAIT_MS);
    const std::int64_t maxAge = std::chrono::duration_cast<std::chrono::nanoseconds>(limits_.maxAge).count();
    // The configured count is a size_t; it is clamped so the stream's signed limit cannot wrap
    // negative.
    const auto perSubject = static_cast<std::int64_t>(std::min<std::size_t>(limits_.maxCount, INT64_MAX));
    jsStreamInfo *info = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_GetStreamInfo(&info, js, STREAM, &options, &code);
    if (status == NATS_NOT_FOUND) {
        jsStreamConfig config;
        jsStreamConfig_Init(&config);
        const char *subjects[] = {SUBJECTS};
        config.Name = STREAM;
        config.Subjects = subjects;
        config.SubjectsLen = 1;
        config.Storage = js_FileStorage;
        // A replica setting of 0 means "any" for an existing stream but still yields one replica
        // for a new one.
        config.Replicas = std::max(1u, replicas_);
        config.MaxAge = maxAge;
        // Kept to the count by the keeps themselves; this only backs them up.
        config.MaxMsgsPerSubject = perSubject;
        config.Discard = js_DiscardOld;
        // Required by `js_DirectGetMsg`, which `tally` uses to read single texts without a
        // consumer.
        config.AllowDirect = true;
        jsStreamInfo *made = nullptr;
        status = js_AddStream(&made, js, &config, &options, &code);
        jsStreamInfo_Destroy(made);
        if (status != NATS_OK) {
            log("offline store: cannot make the stream " + std::string(STREAM) + ": " + statusText(status));
            return false;
        }
        log("offline store: made the stream " + std::string(STREAM) + " with " + std::to_string(config.Replicas)
            + (config.Replicas == 1 ? " replica" : " replicas"));
        ready_ = true;
        return true;
    }
    if (status != NATS_OK) {
        log("offline store: cannot look at the stream " + std::string(STREAM) + ": " + statusText(status));
        return false;
    }
    jsStreamConfig *config = info->Config;
    // An existing stream is rewritten only where it differs from the limits; with replicas set to
    // 0 its replica count is left as it is.
    if (config->MaxAge != maxAge || config->MaxMsgsPerSubject != perSubject || !config->AllowDirect
        || (replicas_ != 0 && config->Replicas != static_cast<std::int64_t>(replicas_))) {
        config->MaxAge = maxAge;
        config->MaxMsgsPerSubject = perSubject;
        config->AllowDirect = true;
        if (replicas_ != 0)
            config->Replicas = replicas_;
        jsStreamInfo *updated = nullptr;
        status = js_UpdateStream(&updated, js, config, &options, &code);
        jsStreamInfo_Destroy(updated);
        if (status == NATS_OK)
            log("offline store: the stream " + std::string(STREAM) + " now keeps texts "
                + std::to_string(limits_.maxAge.count()) + " s, " + std::to_string(limits_.maxCount)
                + " per account, on " + std::to_string(config->Replicas) + " replica(s)");
        else
            log("offline store: cannot change the stream " + std::string(STREAM) + ": " + statusText(status));
    }
    jsStreamInfo_Destroy(info);
    // A failed look or update leaves the store not ready, so the next keep or read tries again.
    ready_ = status == NATS_OK;
    return ready_;
}

// With `last`, reads the newest text on the subject; otherwise the first at or after sequence
// `from`. Only its sequence, running headers and size are kept in `out`.
bool JetStreamOfflineStore::tally(jsCtx *js, const std::string &subject, bool last, std::uint64_t from, Tally &out)
{
    out = Tally();
    jsOptions options = waitFor(KEEP_WAIT_MS);
    jsDirectGetMsgOptions get;
    std::memset(&get, 0, sizeof get);
    if (last) {
        get.LastBySubject = subject.c_str();
    } else {
        get.Sequence = from;
        get.NextBySubject = subject.c_str();
    }
    natsMsg *msg = nullptr;
    const natsStatus status = js_DirectGetMsg(&msg, js, STREAM, &options, &get);
    // No such text is not an error: `out` stays not found, and the caller reads that as an empty
    // subject or the end of one.
    if (status == NATS_NOT_FOUND)
        return true;
    if (status != NATS_OK)
        return false;
    out.found = true;
    out.seq = natsMsg_GetSequence(msg);
    // A direct get may leave the message sequence unset; the stream's sequence header then
    // supplies it.
    if (out.seq == 0)
        out.seq = header(msg, "Nats-Sequence");
    out.number = header(msg, NUMBER);
    out.total = header(msg, TOTAL);
    out.size = static_cast<std::uint64_t>(natsMsg_GetDataLength(msg));
    natsMsg_Destroy(msg);
    return true;
}

// Purges the subject's texts below `before`, keeping `before` and everything after it.
bool JetStreamOfflineStore::purge(jsCtx *js, const std::string &subject, std::uint64_t before)
{
    jsOptions options = waitFor(KEEP_WAIT_MS);
    options.Stream.Purge.Subject = subject.c_str();
    options.Stream.Purge.Sequence = before;
    jsErrCode code = static_cast<jsErrCode>(0);
    const natsStatus status = js_PurgeStream(js, STREAM, &options, &code);
    if (status != NATS_OK)
        log("offline store: cannot remove texts from " + subject + ": " + statusText(status));
    return status == NATS_OK;
}

bool JetStreamOfflineStore::keep(const std::string &account, const std::string &frame, Clock::time_point at)
{
    // One text larger than the whole bound would push out everything, itself included.
    if (frame.size() > limits_.maxBytes || limits_.maxCount == 0)
        return false;
    jsCtx *js = context_ ? context_() : nullptr;
    if (js == nullptr || !ready(js))
        return false;
    const std::string subject = subjectOf(account);
    for (int attempt = 0; attempt < KEEP_ATTEMPTS; ++attempt) {
        Tally last;
        Tally first;
        // `from` 1 finds the oldest text still on the subject, whose running headers are the base
        // that the newest one's are measured from.
        if (!tally(js, subject, true, 0, last) || (last.found && !tally(js, subject, false, 1, first))) {
            log("offline store: cannot read the texts kept for " + account + " in NATS");
            return false;
        }
        std::uint64_t count = 1;
        std::uint64_t bytes = frame.size();
        // Held texts are the difference of the running headers. For example, oldest number 3,
        // total 300, size 100, and newest number 5, total 500: 3 texts of 300 bytes. With the new
        // one, count is 4 and bytes are frame + 300. Headers that do not line up are ignored and
        // only the new text is counted.
        if (last.found && first.found && last.number >= first.number && last.total + first.size >= first.total) {
            count += last.number - first.number + 1;
            bytes += last.total - first.total + first.size;
        }
        // The oldest go first while the new one would pass a bound.
        std::size_t dropped = 0;
        Tally cut = first;
        // Walks forward from the oldest text, taking each one's size off the totals, until the new
        // text fits. `cut` ends at the first text that stays, or not found if all must go.
        while (cut.found && (count > limits_.maxCount || bytes > limits_.maxBytes)) {
            --count;
            bytes -= std::min<std::uint64_t>(bytes, cut.size);
            ++dropped;
            if (!tally(js, subject, false, cut.seq + 1, cut))
                return false;
        }
        natsMsg *msg = nullptr;
        if (natsMsg_Create(&msg, subject.c_str(), nullptr, frame.data(), static_cast<int>(frame.size())) != NATS_OK)
            return false;
        // Running headers continue from the newest text, or start at 1 and the frame's size on an
        // empty subject.
        natsMsgHeader_Set(msg, NUMBER, std::to_string(last.number + 1).c_str());
        natsMsgHeader_Set(msg, TOTAL, std::to_string(last.total + frame.size()).c_str());
        natsMsgHeader_Set(msg, RECEIVED,
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count())
                              .c_str());
        jsPubOptions publish;
        jsPubOptions_Init(&publish);
        publish.MaxWait = KEEP_WAIT_MS;
        // Another node that kept a text for the account meanwhile makes us count again.
        if (last.found)
            publish.ExpectLastSubjectSeq = last.seq;
        jsPubAck *ack = nullptr;
        jsErrCode code = static_cast<jsErrCode>(0);
        const natsStatus status = js_PublishMsg(&ack, js, msg, &publish, &code);
        natsMsg_Destroy(msg);
        const std::uint64_t seq = ack != nullptr ? ack->Sequence : 0;
        jsPubAck_Destroy(ack);
        if (status != NATS_OK) {
            // Another writer got in first: the loop counts again, up to KEEP_ATTEMPTS times.
            if (code == JSStreamWrongLastSequenceErr)
                continue;
            // The stream or server is gone, so `ready` will check or create the stream again on
            // the next call.
            if (code == JSStreamNotFoundErr || status == NATS_NO_RESPONDERS)
                ready_ = false;
            log("offline store: cannot keep a text for " + account + " in NATS: " + statusText(status));
            return false;
        }
        if (dropped > 0) {
            // Dropped only after the new text is stored, so a failed publish loses nothing. With
            // every old text cut, the purge goes up to the new text's own sequence.
            purge(js, subject, cut.found ? cut.seq : seq);
            log("offline store: dropped the " + std::to_string(dropped) + " oldest text(s) for " + account
                + ", over its bound of " + std::to_string(limits_.maxCount) + " texts or "
                + std::to_string(limits_.maxBytes) + " bytes");
        }
        return true;
    }
    log("offline store: texts for " + account + " kept elsewhere at the same time; this one was not kept");
    return false;
}

// Consumers are reused per account and position. A later call whose `after` equals the highest
// sequence this reader has seen continues on the same consumer instead of opening another.
JetStreamOfflineStore::Reader *JetStreamOfflineStore::reader(jsCtx *js, const std::string &account,
                                                             std::uint64_t after)
{
    const auto range = readers_.equal_range(account);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.after == after)
            return &it->second;
    }
    const std::string subject = subjectOf(account);
    jsOptions options = waitFor(READ_WAIT_MS);
    jsSubOptions sub;
    jsSubOptions_Init(&sub);
    sub.Stream = STREAM;
    // Acknowledging the last text of a batch acknowledges all before it.
    sub.Config.AckPolicy = js_AckAll;
    sub.Config.AckWait = READER_IDLE_NS;
    sub.Config.InactiveThreshold = READER_IDLE_NS;
    // 0 reads from the subject's start; otherwise delivery begins just past the last text handed
    // over.
    if (after > 0) {
        sub.Config.DeliverPolicy = js_DeliverByStartSequence;
        sub.Config.OptStartSeq = after + 1;
    }
    Reader made;
    made.after = after;
    jsErrCode code = static_cast<jsErrCode>(0);
    const natsStatus status = js_PullSubscribe(&made.subscription, js, subject.c_str(), nullptr, &options, &sub, &code);
    if (status != NATS_OK) {
        log("offline store: cannot read the texts kept for " + account + " in NATS: " + statusText(status));
        natsSubscription_Destroy(made.subscription);
        return nullptr;
    }
    return &readers_.emplace(account, made)->second;
}

void JetStreamOfflineStore::close(Reader &reader)
{
    if (reader.subscription == nullptr)
        return;
    // Deletes the consumer; one of a node that died goes once it was idle long enough.
    natsSubscription_Unsubscribe(reader.subscription);
    natsSubscription_Destroy(reader.subscription);
    reader.subscription = nullptr;
}

std::vector<OfflineStore::Waiting> JetStreamOfflineStore::waiting(const std::string &account, std::uint64_t after,
                                                                  std::size_t limit)
{
    std::vector<Waiting> found;
    jsCtx *js = context_ ? context_() : nullptr;
    if (js == nullptr || !ready(js))
        return found;
    std::lock_guard<std::mutex> lock(readersMutex_);
    Reader *open = reader(js, account, after);
    if (open == nullptr)
        return found;
    // Texts received before this instant are past the age bound, though the stream may not have
    // dropped them yet.
    const std::int64_t oldest = nowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(limits_.maxAge).count();
    std::size_t expired = 0;
    std::uint64_t lastExpired = 0;
    bool more = true;
    while (more && found.size() < limit) {
        jsFetchRequest request;
        jsFetchRequest_Init(&request);
        request.Batch = static_cast<int>(std::min<std::size_t>(FETCH_BATCH, limit - found.size()));
        request.NoWait = true;
        request.Expires = READ_WAIT_MS * 1000 * 1000;
        natsMsgList list{nullptr, 0};
        const natsStatus status = natsSubscription_FetchRequest(&list, open->subscription, &request);
        if (status != NATS_OK && status != NATS_NOT_FOUND && status != NATS_TIMEOUT)
            log("offline store: cannot read the texts kept for " + account + " in NATS: " + statusText(status));
        // Only a full batch may have more behind it; a short, empty or failed fetch ends the read.
        more = status == NATS_OK && list.Count == request.Batch;
        for (int i = 0; i < list.Count; ++i) {
            natsMsg *msg = list.Msgs[i];
            jsMsgMetaData *meta = nullptr;
            if (natsMsg_GetMetaData(&meta, msg) != NATS_OK)
                continue;
            const std::uint64_t seq = meta->Sequence.Stream;
            jsMsgMetaData_Destroy(meta);
            // Advanced past expired texts too, so the reader's position matches where the consumer
            // stands.
            open->after = std::max(open->after, seq);
            // The stream drops these itself, a little later.
            if (static_cast<std::int64_t>(header(msg, RECEIVED)) < oldest) {
                ++expired;
                lastExpired = seq;
                continue;
            }
            Waiting text;
            text.seq = seq;
            text.frame.assign(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
            found.push_back(std::move(text));
        }
        // A text delivered but not acknowledged would come again only after the long AckWait.
        if (list.Count > 0)
            natsMsg_Ack(list.Msgs[list.Count - 1], nullptr);
        natsMsgList_Destroy(&list);
    }
    if (expired > 0) {
        // Purges every expired text up to and including the last one seen.
        purge(js, subjectOf(account), lastExpired + 1);
        log("offline store: dropped " + std::to_string(expired) + " text(s) for " + account + " older than "
            + std::to_string(limits_.maxAge.count()) + " s");
    }
    return found;
}

// Everything up to and including `seq` was written to the reader and is purged; with no connection
// it stays and is delivered again later.
void JetStreamOfflineStore::remove(const std::string &account, std::uint64_t seq)
{
    jsCtx *js = context_ ? context_() : nullptr;
    if (js == nullptr) {
        log("offline store: NATS is away; texts delivered to " + account + " stay kept and come again");
        return;
    }
    purge(js, subjectOf(account), seq + 1);
}

// Closes every consumer the account has, whatever its position, and forgets them.
void JetStreamOfflineStore::finished(const std::string &account)
{
    std::lock_guard<std::mutex> lock(readersMutex_);
    const auto range = readers_.equal_range(account);
    for (auto it = range.first; it != range.second; ++it)
        close(it->second);
    readers_.erase(range.first, range.second);
}
