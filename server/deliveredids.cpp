/*
 * Holds delivered ids in one time-ordered list, found through an index of length-prefixed keys and
 * chained per sender through Record::next. remember expires old records, then evicts the sender's
 * oldest or the overall oldest when a bound is reached, and only then appends. find expires first,
 * so it never answers from outside the window. forget is the one path that takes a record out of
 * all three structures.
 */
#include "deliveredids.h"

#include <cassert>
#include <iterator>

// A zero bound becomes 1, so remember still has a record to evict before it inserts.
DeliveredIds::DeliveredIds(std::chrono::milliseconds window, std::size_t perSender, std::size_t total)
    : window_(window)
    , perSender_(perSender > 0 ? perSender : 1)
    , total_(total > 0 ? total : 1)
{
}

// Example: sender "ab" with id "c" gives "2:abc", and sender "a" with id "bc" gives "1:abc".
std::string DeliveredIds::keyOf(const std::string &sender, const std::string &id)
{
    // The length first: no sender and id can spell another pair's key.
    return std::to_string(sender.size()) + ':' + sender + id;
}

std::optional<std::size_t> DeliveredIds::find(const std::string &sender, const std::string &id,
                                              Clock::time_point now)
{
    expire(now);
    const auto found = index_.find(keyOf(sender, id));
    if (found == index_.end())
        return std::nullopt;
    return found->second->count;
}

void DeliveredIds::remember(const std::string &sender, const std::string &id, std::size_t count,
                            Clock::time_point now)
{
    if (id.size() > kMaxIdBytes)
        return;
    expire(now);
    std::string key = keyOf(sender, id);
    if (index_.count(key) != 0)
        return;
    const auto known = senders_.find(sender);
    if (known != senders_.end() && known->second.size >= perSender_)
        forget(known->second.oldest);
    if (records_.size() >= total_)
        forget(records_.begin());

    // try_emplace keeps an existing sender's chain; unordered_map nodes stay put on rehash, so the
    // pointer kept in Record::sender stays valid.
    Senders::value_type &owner = *senders_.try_emplace(sender).first;
    const Records::iterator record =
        records_.insert(records_.end(), Record{std::move(key), &owner, records_.end(), count, now});
    Sender &chain = owner.second;
    if (chain.size == 0)
        chain.oldest = record;
    else
        chain.newest->next = record;
    chain.newest = record;
    ++chain.size;
    index_.emplace(record->key, record);
}

void DeliveredIds::expire(Clock::time_point now)
{
    // Records are in time order, so the first is also the oldest of its sender.
    while (!records_.empty() && now - records_.front().at >= window_)
        forget(records_.begin());
}

void DeliveredIds::forget(Records::iterator record)
{
    Senders::value_type &owner = *record->sender;
    Sender &chain = owner.second;
    assert(chain.size > 0 && chain.oldest == record);
    // The index entry goes first, as its key is a view of this record's string.
    index_.erase(record->key);
    if (--chain.size > 0)
        chain.oldest = record->next;
    else
        senders_.erase(senders_.find(owner.first));
    records_.erase(record);
}
