#ifndef JETSTREAMOFFLINESTORE_H
#define JETSTREAMOFFLINESTORE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nats/nats.h>

#include "offlinestore.h"

// Kept texts of a whole cluster in one JetStream stream (file storage), so any
// node keeps them and any node delivers them. Each account has its own subject
// (its name in hex, so any name is one token); every text carries the running
// number and byte total of its account in its headers, so the first and last
// text of a subject tell the account's count and bytes without reading the
// rest. Age is the stream's own bound; a text found past it while reading is
// dropped. A reading is a pull consumer filtered by the account's subject; a
// text leaves only through `remove`, after it was written.
class JetStreamOfflineStore : public OfflineStore
{
public:
    using Log = std::function<void(const std::string &)>;
    using Now = std::function<Clock::time_point()>;
    // The JetStream context to use, null while NATS cannot be reached.
    using Context = std::function<jsCtx *()>;

    static constexpr const char *STREAM = "MIVO_OFFLINE";

    // `replicas` 0: as the stream is, 1 when it is made.
    JetStreamOfflineStore(Context context, Limits limits, unsigned replicas, Log log, Now now = Now());
    ~JetStreamOfflineStore() override;
    JetStreamOfflineStore(const JetStreamOfflineStore &) = delete;
    JetStreamOfflineStore &operator=(const JetStreamOfflineStore &) = delete;

    bool keep(const std::string &account, const std::string &frame, Clock::time_point at) override;
    std::vector<Waiting> waiting(const std::string &account, std::uint64_t after, std::size_t limit) override;
    using OfflineStore::waiting;
    void remove(const std::string &account, std::uint64_t seq) override;
    void finished(const std::string &account) override;

    static std::string subjectOf(const std::string &account);

private:
    // One text's place in its account's run, as its headers tell.
    struct Tally
    {
        bool found = false;
        std::uint64_t seq = 0;
        std::uint64_t number = 0;
        std::uint64_t total = 0;
        std::uint64_t size = 0;
    };
    // An open reading: where it is in the stream.
    struct Reader
    {
        natsSubscription *subscription = nullptr;
        std::uint64_t after = 0;
    };

    // The stream is there with this store's bounds.
    bool ready(jsCtx *js);
    bool tally(jsCtx *js, const std::string &subject, bool last, std::uint64_t from, Tally &out);
    bool purge(jsCtx *js, const std::string &subject, std::uint64_t before);
    Reader *reader(jsCtx *js, const std::string &account, std::uint64_t after);
    void close(Reader &reader);
    void log(const std::string &line) const;
    std::int64_t nowMs() const;

    const Context context_;
    const Limits limits_;
    const unsigned replicas_;
    const Log log_;
    const Now now_;
    std::mutex streamMutex_;
    std::atomic<bool> ready_{false};
    // Readings under way, by account; used by the one thread that delivers.
    std::mutex readersMutex_;
    std::multimap<std::string, Reader> readers_;
};

#endif // JETSTREAMOFFLINESTORE_H
