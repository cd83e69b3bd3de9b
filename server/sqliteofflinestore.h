#ifndef SQLITEOFFLINESTORE_H
#define SQLITEOFFLINESTORE_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "offlinestore.h"

struct sqlite3;
struct sqlite3_stmt;

// Kept texts in one SQLite file (write-ahead log), for one server. Each text
// and each removal is its own transaction, so a crash loses none that was
// acknowledged as stored and at worst delivers some again.
class SqliteOfflineStore : public OfflineStore
{
public:
    using Log = std::function<void(const std::string &)>;
    using Now = std::function<Clock::time_point()>;

    struct Error : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    // Opens or creates `path`; throws Error when it cannot. `now` is the clock
    // the age is measured with (empty: the system clock).
    SqliteOfflineStore(const std::string &path, Limits limits, Log log, Now now = Now());
    ~SqliteOfflineStore() override;
    SqliteOfflineStore(const SqliteOfflineStore &) = delete;
    SqliteOfflineStore &operator=(const SqliteOfflineStore &) = delete;

    bool keep(const std::string &account, const std::string &frame, Clock::time_point at) override;
    std::vector<Waiting> waiting(const std::string &account, std::uint64_t after, std::size_t limit) override;
    using OfflineStore::waiting;
    void remove(const std::string &account, std::uint64_t seq) override;

    // Drops every text past its age, of all accounts.
    void expireAll();

private:
    struct Finalize
    {
        void operator()(sqlite3_stmt *statement) const;
    };

    // The statement for `sql`, prepared once and reset for a fresh use; null on failure.
    sqlite3_stmt *statement(const char *sql);
    // Drops the oldest texts of `account` while `drop(seq, received, bytes)`
    // says so; returns how many went. Inside a transaction.
    std::size_t dropOldest(const std::string &account,
                           const std::function<bool(std::int64_t seq, std::int64_t received, std::int64_t bytes)> &drop);
    void exec(const char *sql);
    void expire(const std::string &account);
    void trim(const std::string &account);
    bool fail(const char *what);
    std::int64_t nowMs() const;

    const Limits limits_;
    const Log log_;
    const Now now_;
    std::mutex mutex_;
    sqlite3 *db_ = nullptr;
    // Keyed by the address of the statement's text, a literal.
    std::map<const char *, std::unique_ptr<sqlite3_stmt, Finalize>> statements_;
};

#endif // SQLITEOFFLINESTORE_H
