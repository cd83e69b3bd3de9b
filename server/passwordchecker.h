#ifndef PASSWORDCHECKER_H
#define PASSWORDCHECKER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/thread_pool.hpp>

// Checks passwords against Argon2 hashes on a few threads of its own, so that
// a flood of joins costs the network threads nothing. At most `maxPending`
// checks wait or run; more are answered Busy at once. After a wrong password
// the next attempt for that name, and from that address, waits: the first
// delay after one failure, doubling with each further one up to the maximum;
// a right password clears the name's and the address's record.
class PasswordChecker
{
public:
    struct Settings
    {
        unsigned threads = 2;
        std::size_t maxPending = 256;
        std::chrono::milliseconds firstDelay{250};
        std::chrono::milliseconds maxDelay{16000};
        // Names and addresses with failures remembered; the oldest go first.
        std::size_t maxTracked = 10000;
    };

    enum class Verdict { Verified, Wrong, Busy };
    using Done = std::function<void(Verdict)>;
    using Log = std::function<void(const std::string &)>;

    PasswordChecker(const Settings &settings, Log log);
    // Waits for the check running now; those still waiting are dropped unanswered.
    ~PasswordChecker();
    PasswordChecker(const PasswordChecker &) = delete;
    PasswordChecker &operator=(const PasswordChecker &) = delete;

    // `done` runs once, on one of the checker's threads. The password is wiped
    // from memory once checked.
    void check(const std::string &name, const std::string &address, const std::string &hash,
               std::string password, Done done);

    // The delay the failures so far of `name` and of `address` earn. // test hook
    std::chrono::milliseconds delayFor(const std::string &name, const std::string &address);
    std::size_t pending() const; // test hook

    // One check on the calling thread, constant time in the password.
    static bool verify(const std::string &hash, const std::string &password);

private:
    struct Record
    {
        unsigned failures = 0;
        // No attempt for this key starts before this.
        std::chrono::steady_clock::time_point nextStart;
        std::chrono::steady_clock::time_point lastFailure;
    };
    using Clock = std::chrono::steady_clock;

    Clock::time_point reserveStart(const std::string &nameKey, const std::string &addressKey);
    Clock::time_point reserve(Record *record, Clock::time_point now);
    void settle(const std::string &name, const std::string &address, bool right);
    Record *find(const std::string &key);
    Record &remember(const std::string &key, Clock::time_point now);
    std::chrono::milliseconds delayAfter(unsigned failures) const;
    void run(const std::string &name, const std::string &address, const std::string &hash,
             const std::shared_ptr<std::string> &password, const Done &done);

    const Settings settings_;
    const Log log_;
    mutable std::mutex mutex_;
    std::size_t pending_ = 0;
    std::unordered_map<std::string, Record> records_;
    boost::asio::thread_pool pool_;
};

#endif // PASSWORDCHECKER_H
