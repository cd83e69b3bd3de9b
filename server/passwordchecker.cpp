/*
 * Checks passwords against stored hashes on a pool of its own threads, and spaces out attempts
 * after failures, keyed by name and by address. check counts the attempt in pending_ and reserves
 * a start time from the failure records under mutex_. It then posts run at once or after a timer.
 * run verifies and wipes the password, then settle lowers pending_ and clears or extends the
 * records before done hears the verdict. Each reservation moves a key's nextStart on by one delay,
 * so queued attempts for that key start one after another.
 */
#include "passwordchecker.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sodium.h>

#include "logtext.h"

namespace {

// Names and addresses share one table; a prefix keeps them apart.
std::string nameKey(const std::string &name)
{
    return "n:" + name;
}

std::string addressKey(const std::string &address)
{
    return "a:" + address;
}

// Zeroes the bytes before clearing, since clear alone only changes the size.
void wipe(std::string &secret)
{
    if (!secret.empty())
        sodium_memzero(&secret[0], secret.size());
    secret.clear();
}

} // namespace

PasswordChecker::PasswordChecker(const Settings &settings, Log log)
    : settings_(settings)
    , log_(std::move(log))
    , pool_(std::max(1u, settings.threads))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
}

PasswordChecker::~PasswordChecker()
{
    pool_.stop();
    pool_.join();
}

bool PasswordChecker::verify(const std::string &hash, const std::string &password)
{
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void PasswordChecker::check(const std::string &name, const std::string &address, const std::string &hash,
                            std::string password, Done done)
{
    auto secret = std::make_shared<std::string>(std::move(password));
    Clock::time_point start;
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // pending_ counts checks that are queued, waiting on a timer or running, and only settle
        // lowers it; with maxPending 256 and 256 outstanding, the next call gets Busy and touches
        // no record.
        busy = pending_ >= settings_.maxPending;
        if (!busy) {
            ++pending_;
            start = reserveStart(nameKey(name), addressKey(address));
        }
    }
    if (busy) {
        wipe(*secret);
        done(Verdict::Busy);
        return;
    }
    if (start <= Clock::now()) {
        boost::asio::post(pool_, [this, name, address, hash, secret, done] { run(name, address, hash, secret, done); });
        return;
    }
    // Waits on a timer, not on a thread: slowed attempts hold up no one else's check.
    auto timer = std::make_shared<boost::asio::steady_timer>(pool_.get_executor(), start);
    // The timer is captured in its own handler, which keeps it alive until the wait ends; the
    // error code is ignored, so the check runs however the wait ends.
    timer->async_wait([this, timer, name, address, hash, secret, done](const boost::system::error_code &) {
        run(name, address, hash, secret, done);
    });
}

void PasswordChecker::run(const std::string &name, const std::string &address, const std::string &hash,
                          const std::shared_ptr<std::string> &password, const Done &done)
{
    const bool right = verify(hash, *password);
    wipe(*password);
    // settle runs before done, so by the time the caller hears Wrong the records already count
    // this failure.
    settle(name, address, right);
    done(right ? Verdict::Verified : Verdict::Wrong);
}

PasswordChecker::Clock::time_point PasswordChecker::reserveStart(const std::string &name, const std::string &address)
{
    const Clock::time_point now = Clock::now();
    // Attempts for a key that failed before start one after the other, each a
    // delay apart, so parallel connections guess no faster than one.
    const Clock::time_point byName = reserve(find(name), now);
    // Both keys reserve and the later start wins: a name whose nextStart is 2 s ahead, tried from
    // an address with no failures, starts in 2 s.
    const Clock::time_point byAddress = reserve(find(address), now);
    return std::max(byName, byAddress);
}

PasswordChecker::Clock::time_point PasswordChecker::reserve(Record *record, Clock::time_point now)
{
    if (record == nullptr || record->failures == 0)
        return now;
    const auto delay = delayAfter(record->failures);
    // Never queued further ahead than the longest delay: a name someone
    // hammers stays usable for its owner within that time.
    const Clock::time_point start = std::max(now, std::min(record->nextStart, now + settings_.maxDelay));
    // With firstDelay 250 ms and 2 failures the delay is 500 ms; a nextStart 10 s ahead gives a
    // start of now+10 s and moves nextStart to now+10.5 s, while one 30 s ahead is clipped to
    // now+16 s when maxDelay is 16 s.
    record->nextStart = start + delay;
    return start;
}

void PasswordChecker::settle(const std::string &name, const std::string &address, bool right)
{
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --pending_;
        const Clock::time_point now = Clock::now();
        if (right) {
            // The address's record goes too, so earlier failures of other names from that address
            // stop slowing it.
            records_.erase(nameKey(name));
            records_.erase(addressKey(address));
            return;
        }
        Record &byName = remember(nameKey(name), now);
        Record &byAddress = remember(addressKey(address), now);
        const unsigned failures = std::max(byName.failures, byAddress.failures);
        for (Record *record : {&byName, &byAddress}) {
            ++record->failures;
            record->lastFailure = now;
            // A reservation already further out is never pulled earlier; a first failure with
            // firstDelay 250 ms puts nextStart at now+250 ms or later.
            record->nextStart = std::max(record->nextStart, now + delayAfter(record->failures));
        }
        line = "wrong password for \"" + LogText::escape(name) + "\" from " + address + " (" +
               std::to_string(failures + 1) + " in a row); next attempt waits " +
               std::to_string(delayAfter(failures + 1).count()) + " ms";
    }
    if (log_)
        log_(line);
}

PasswordChecker::Record *PasswordChecker::find(const std::string &key)
{
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
}

PasswordChecker::Record &PasswordChecker::remember(const std::string &key, Clock::time_point now)
{
    const auto it = records_.find(key);
    if (it != records_.end())
        return it->second;
    if (records_.size() >= settings_.maxTracked) {
        // Full: the key that failed longest ago is forgotten.
        const auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto &a, const auto &b) {
            return a.second.lastFailure < b.second.lastFailure;
        });
        records_.erase(oldest);
    }
    Record &record = records_[key];
    record.nextStart = now;
    record.lastFailure = now;
    return record;
}

std::chrono::milliseconds PasswordChecker::delayAfter(unsigned failures) const
{
    if (failures == 0)
        return std::chrono::milliseconds(0);
    std::chrono::milliseconds delay = settings_.firstDelay;
    // With firstDelay 250 ms and maxDelay 16000 ms, 1 failure gives 250, 2 give 500, and 7 or more
    // give 16000; the loop stops at maxDelay and min trims an overshoot, so maxDelay 600 with 3
    // failures goes 250, 500, 1000 and returns 600.
    for (unsigned i = 1; i < failures && delay < settings_.maxDelay; ++i)
        delay *= 2;
    return std::min(delay, settings_.maxDelay);
}

std::chrono::milliseconds PasswordChecker::delayFor(const std::string &name, const std::string &address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned failures = 0;
    for (const Record *record : {find(nameKey(name)), find(addressKey(address))}) {
        if (record != nullptr)
            failures = std::max(failures, record->failures);
    }
    return delayAfter(failures);
}

std::size_t PasswordChecker::pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}
