#ifndef DELIVEREDIDS_H
#define DELIVEREDIDS_H

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// The chat texts each sender had delivered lately, by the "id" its request
// carried, with the count its ack gave: a retry of one of them is answered
// with that count instead of being delivered again.
//
// Bounded: a sender keeps its newest kPerSender ids, the room its newest
// kTotal, each for the window at most; an id longer than kMaxIdBytes is not
// kept (a retry of it is delivered again). Oldest first out, whichever bound
// is reached. Not thread-safe; the room serialises calls.
class DeliveredIds
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kPerSender = 1024;
    static constexpr std::size_t kTotal = 65536;
    static constexpr std::size_t kMaxIdBytes = 128;

    explicit DeliveredIds(std::chrono::milliseconds window, std::size_t perSender = kPerSender,
                          std::size_t total = kTotal);
    DeliveredIds(const DeliveredIds &) = delete;
    DeliveredIds &operator=(const DeliveredIds &) = delete;

    // The count answered when `sender` had `id` delivered, less than the window before `now`.
    std::optional<std::size_t> find(const std::string &sender, const std::string &id, Clock::time_point now);
    void remember(const std::string &sender, const std::string &id, std::size_t count, Clock::time_point now);

    std::size_t size() const { return records_.size(); } // test hook

private:
    struct Record;
    using Records = std::list<Record>;
    // A sender's records, oldest first, chained through Record::next.
    struct Sender
    {
        Records::iterator oldest;
        Records::iterator newest;
        std::size_t size = 0;
    };
    using Senders = std::unordered_map<std::string, Sender>;
    struct Record
    {
        std::string key;
        Senders::value_type *sender;
        Records::iterator next; // the sender's next record, when this is not its newest
        std::size_t count;
        Clock::time_point at;
    };

    void expire(Clock::time_point now);
    // `record` is the oldest of its sender.
    void forget(Records::iterator record);
    static std::string keyOf(const std::string &sender, const std::string &id);

    const std::chrono::milliseconds window_;
    const std::size_t perSender_;
    const std::size_t total_;
    Records records_; // oldest first
    std::unordered_map<std::string_view, Records::iterator> index_; // views of Record::key
    Senders senders_;
};

#endif // DELIVEREDIDS_H
