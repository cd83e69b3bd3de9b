/*
 * Keeps the texts waiting for each account in a SQLite table ordered by an autoincrement `seq`,
 * with a per-account `totals` row updated in the same transaction so that bounds are checked
 * without counting rows. Every public call takes one mutex and wraps its writes in an immediate
 * transaction that rolls back unless it is committed. `expire`, `trim` and `remove` all delete
 * from the front through `dropOldest`, which reads pages of the oldest rows, asks a predicate
 * about each one, and deletes up to the last accepted `seq` while subtracting from the totals.
 * Prepared statements are cached by the address of their SQL literal and reset on each fetch.
 * Failures are logged through `fail` and reported as false or ignored, except in the constructor,
 * which throws `Error`.
 */
#include "sqliteofflinestore.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include <sqlite3.h>

namespace {

// Deleter for the one-off statements made by `prepare`; the cached statements use the class's own
// `Finalize`.
struct Finalize
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Returns an empty `Statement` on failure, and callers test it before stepping.
Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return Statement();
    return Statement(statement);
}

void bindText(sqlite3_stmt *statement, int index, const std::string &text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the string need not outlive the
    // call.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A transaction that rolls back unless committed.
class Transaction
{
public:
    // BEGIN IMMEDIATE takes the write lock at the start, so a busy database fails here, after the
    // busy timeout, rather than at a later write.
    explicit Transaction(sqlite3 *db)
        : db_(db)
        , open_(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK)
    {
    }
    ~Transaction()
    {
        if (open_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool open() const { return open_; }
    // `open_` is cleared before COMMIT, so the destructor never issues a ROLLBACK after a commit
    // was attempted, even one that failed.
    bool commit()
    {
        open_ = false;
        return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3 *db_;
    bool open_;
};

} // namespace

SqliteOfflineStore::SqliteOfflineStore(const std::string &path, Limits limits, Log log, Now now)
    : limits_(limits)
    , log_(std::move(log))
    , now_(std::move(now))
{
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr)
        != SQLITE_OK) {
        // On failure SQLite may still hand back a handle that carries the error message; a null
        // handle means it could not even allocate one.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw Error("cannot open the offline store " + path + ": " + why);
    }
    // Another process holding the file a moment is waited for, not failed on.
    sqlite3_busy_timeout(db_, 5000);
    // The destructor does not run when a constructor throws, so the handle is closed here before
    // rethrowing.
    try {
        exec("PRAGMA journal_mode=WAL");
        // With the write-ahead log a crash of this process loses no commit;
        // only a power loss may take the last ones.
        exec("PRAGMA synchronous=NORMAL");
        // AUTOINCREMENT keeps `seq` rising and never reuses a deleted value, which the `after`
        // cursor in `waiting` and the `seq <= last` deletes depend on.
        exec("CREATE TABLE IF NOT EXISTS waiting(seq INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL,"
             " received INTEGER NOT NULL, bytes INTEGER NOT NULL, frame BLOB NOT NULL)");
        // Serves the per-account queries that read in `seq` order, both oldest-first and after a
        // given `seq`.
        exec("CREATE INDEX IF NOT EXISTS waiting_by_account ON waiting(account, seq)");
        // Kept beside the texts so that a bound costs no count over them.
        exec("CREATE TABLE IF NOT EXISTS totals(account TEXT PRIMARY KEY, count INTEGER NOT NULL,"
             " bytes INTEGER NOT NULL) WITHOUT ROWID");
    } catch (const Error &) {
        sqlite3_close(db_);
        throw;
    }
}

SqliteOfflineStore::~SqliteOfflineStore()
{
    // The cached statements are finalized before the close, because sqlite3_close refuses to close
    // a connection that still has unfinalized statements.
    statements_.clear();
    sqlite3_close(db_);
}

void SqliteOfflineStore::Finalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

sqlite3_stmt *SqliteOfflineStore::statement(const char *sql)
{
    // `operator[]` inserts an empty slot for new SQL. It is erased on failure so that a later call
    // tries to prepare again.
    auto &slot = statements_[sql];
    if (!slot) {
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK) {
            statements_.erase(sql);
            return nullptr;
        }
        slot.reset(prepared);
    }
    // Reset and cleared so that no leftover row position or bound value from an earlier use
    // carries into this one.
    sqlite3_reset(slot.get());
    sqlite3_clear_bindings(slot.get());
    return slot.get();
}

std::size_t SqliteOfflineStore::dropOldest(
    const std::string &account, const std::function<bool(std::int64_t, std::int64_t, std::int64_t)> &drop)
{
    std::size_t dropped = 0;
    for (;;) {
        sqlite3_stmt *oldest =
            statement("SELECT seq, received, bytes FROM waiting WHERE account = ? ORDER BY seq LIMIT 256");
        if (oldest == nullptr)
            return dropped;
        bindText(oldest, 1, account);
        std::int64_t last = 0;
        std::int64_t bytes = 0;
        std::int64_t count = 0;
        bool more = false;
        // The predicate is asked row by row in `seq` order and the loop stops at the first
        // refusal, so only an unbroken run from the front is dropped. If it accepts seq 4 and 7
        // and refuses 9, then `last` is 7, `count` is 2 and `bytes` is the sum of the two sizes.
        while (sqlite3_step(oldest) == SQLITE_ROW) {
            const std::int64_t seq = sqlite3_column_int64(oldest, 0);
            const std::int64_t size = sqlite3_column_int64(oldest, 2);
            more = drop(seq, sqlite3_column_int64(oldest, 1), size);
            if (!more)
                break;
            last = seq;
            bytes += size;
            ++count;
        }
        // The read is finished before the delete runs on the same table.
        sqlite3_reset(oldest);
        if (count == 0)
            return dropped;
        // Because the rows were read from the front in `seq` order, `seq <= last` deletes exactly
        // the rows that were counted.
        sqlite3_stmt *erase = statement("DELETE FROM waiting WHERE account = ? AND seq <= ?");
        // Subtracts the same `count` and `bytes`, which keeps the totals row equal to what is left
        // in `waiting`.
        sqlite3_stmt *total = statement("UPDATE totals SET count = count - ?, bytes = bytes - ? WHERE account = ?");
        if (erase == nullptr || total == nullptr)
            return dropped;
        bindText(erase, 1, account);
        sqlite3_bind_int64(erase, 2, last);
        sqlite3_bind_int64(total, 1, count);
        sqlite3_bind_int64(total, 2, bytes);
        bindText(total, 3, account);
        // A failed step ends the loop and returns the count from the earlier rounds only.
        if (sqlite3_step(erase) != SQLITE_DONE || sqlite3_step(total) != SQLITE_DONE)
            return dropped;
        // When the predicate accepted a whole page of 256, the loop reads the next page from the
        // new front.
        dropped += static_cast<std::size_t>(count);
        // Fewer than a page: the account has no more.
        if (!more || count < 256)
            return dropped;
    }
}

void SqliteOfflineStore::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message filled in by sqlite3_exec is preferred; freeing a null one is harmless.
        const std::string why = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw Error("offline store: " + why);
    }
}

// Always returns false, so callers can write `return fail(...)` or `commit() || fail(...)`.
bool SqliteOfflineStore::fail(const char *what)
{
    if (log_)
        log_(std::string("offline store: ") + what + " failed: " + sqlite3_errmsg(db_));
    return false;
}

std::int64_t SqliteOfflineStore::nowMs() const
{
    // Milliseconds since the clock's epoch, the same scale `keep` uses to store `received`.
    const Clock::time_point now = now_ ? now_() : Clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

bool SqliteOfflineStore::keep(const std::string &account, const std::string &frame, Clock::time_point at)
{
    // One text larger than the whole bound would push out everything, itself included.
    if (frame.size() > limits_.maxBytes || limits_.maxCount == 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Expiry, insert, totals update and trim all commit or roll back together.
    Transaction transaction(db_);
    if (!transaction.open())
        return fail("keeping a text");
    // Stale texts go first, so they do not count against the bounds that the new text is checked
    // against.
    expire(account);
    sqlite3_stmt *insert = statement("INSERT INTO waiting(account, received, bytes, frame) VALUES(?, ?, ?, ?)");
    // This is an upsert: an account's first text creates its totals row with count 1, and later
    // texts add to it.
    sqlite3_stmt *total = statement("INSERT INTO totals(account, count, bytes) VALUES(?, 1, ?) ON CONFLICT(account)"
                                    " DO UPDATE SET count = count + 1, bytes = bytes + excluded.bytes");
    if (insert == nullptr || total == nullptr)
        return fail("keeping a text");
    bindText(insert, 1, account);
    sqlite3_bind_int64(insert, 2, std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
    sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(frame.size()));
    // With SQLITE_STATIC the blob is not copied, so `frame` must still exist when the step runs,
    // which it does because the step happens in this same call.
    sqlite3_bind_blob(insert, 4, frame.data(), static_cast<int>(frame.size()), SQLITE_STATIC);
    bindText(total, 1, account);
    sqlite3_bind_int64(total, 2, static_cast<sqlite3_int64>(frame.size()));
    // Because of the `&&`, the totals row is stepped only when the insert succeeded.
    const bool stepped = sqlite3_step(insert) == SQLITE_DONE && sqlite3_step(total) == SQLITE_DONE;
    sqlite3_reset(insert);
    sqlite3_reset(total);
    if (!stepped)
        return fail("keeping a text");
    // Runs after the insert, so the new text counts toward the bounds.
    trim(account);
    return transaction.commit() || fail("keeping a text");
}


void SqliteOfflineStore::expire(const std::string &account)
{
    // For example, at a `now` of 100000 ms with a `maxAge` of 60000 ms the cutoff is 40000, and
    // texts received before 40000 are dropped.
    const std::int64_t cutoff = nowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(limits_.maxAge).count();
    // Texts are kept in the order they came, so the old ones are the first.
    const std::size_t dropped
        = dropOldest(account, [cutoff](std::int64_t, std::int64_t received, std::int64_t) { return received < cutoff; });
    // Logs only when something was actually dropped.
    if (dropped > 0 && log_)
        log_("offline store: dropped " + std::to_string(dropped) + " text(s) for " + account + " older than "
             + std::to_string(limits_.maxAge.count()) + " s");
}

void SqliteOfflineStore::trim(const std::string &account)
{
    // With no totals row, both values stay 0 and nothing is trimmed.
    sqlite3_stmt *totals = statement("SELECT count, bytes FROM totals WHERE account = ?");
    if (totals == nullptr)
        return;
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    bindText(totals, 1, account);
    if (sqlite3_step(totals) == SQLITE_ROW) {
        count = sqlite3_column_int64(totals, 0);
        bytes = sqlite3_column_int64(totals, 1);
    }
    sqlite3_reset(totals);
    if (count <= static_cast<std::int64_t>(limits_.maxCount) && bytes <= static_cast<std::int64_t>(limits_.maxBytes))
        return;
    // The predicate works on the local `count` and `bytes`, dropping from the front until both
    // fit. With `maxCount` 3 and 5 texts of 10 bytes, it accepts two and refuses the third.
    const std::size_t dropped = dropOldest(account, [&](std::int64_t, std::int64_t, std::int64_t size) {
        if (count <= static_cast<std::int64_t>(limits_.maxCount) && bytes <= static_cast<std::int64_t>(limits_.maxBytes))
            return false;
        --count;
        bytes -= size;
        return true;
    });
    if (dropped > 0 && log_)
        log_("offline store: dropped the " + std::to_string(dropped) + " oldest text(s) for " + account
             + ", over its bound of " + std::to_string(limits_.maxCount) + " texts or "
             + std::to_string(limits_.maxBytes) + " bytes");
}

std::vector<OfflineStore::Waiting> SqliteOfflineStore::waiting(const std::string &account, std::uint64_t after,
                                                                std::size_t limit)
{
    std::vector<Waiting> found;
    std::lock_guard<std::mutex> lock(mutex_);
    {
        // The expiry commits in its own transaction before the read, and the select runs outside
        // any explicit transaction.
        Transaction transaction(db_);
        if (!transaction.open()) {
            fail("reading waiting texts");
            return found;
        }
        expire(account);
        transaction.commit();
    }
    sqlite3_stmt *select
        = statement("SELECT seq, frame FROM waiting WHERE account = ? AND seq > ? ORDER BY seq LIMIT ?");
    if (select == nullptr) {
        fail("reading waiting texts");
        return found;
    }
    bindText(select, 1, account);
    // `seq` is signed in SQLite, so a very large unsigned `after` is clamped rather than wrapped
    // to a negative value that would match every row.
    sqlite3_bind_int64(select, 2, static_cast<sqlite3_int64>(std::min<std::uint64_t>(after, INT64_MAX)));
    sqlite3_bind_int64(select, 3, static_cast<sqlite3_int64>(std::min<std::size_t>(limit, INT64_MAX)));
    while (sqlite3_step(select) == SQLITE_ROW) {
        Waiting text;
        text.seq = static_cast<std::uint64_t>(sqlite3_column_int64(select, 0));
        const void *blob = sqlite3_column_blob(select, 1);
        const int size = sqlite3_column_bytes(select, 1);
        // A zero-length blob comes back as a null pointer, which leaves the frame empty.
        if (blob != nullptr)
            text.frame.assign(static_cast<const char *>(blob), static_cast<std::size_t>(size));
        found.push_back(std::move(text));
    }
    sqlite3_reset(select);
    return found;
}

void SqliteOfflineStore::remove(const std::string &account, std::uint64_t seq)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Transaction transaction(db_);
    if (!transaction.open()) {
        fail("removing delivered texts");
        return;
    }
    const auto last = static_cast<sqlite3_int64>(seq);
    // Removes every text of the account up to and including `seq`, so `seq` 12 also acknowledges 1
    // to 11.
    dropOldest(account, [last](std::int64_t at, std::int64_t, std::int64_t) { return at <= last; });
    if (!transaction.commit())
        fail("removing delivered texts");
}

void SqliteOfflineStore::expireAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> accounts;
    {
        // Every account with a totals row is visited, including those whose count has reached
        // zero. The statement is finalized at the end of this scope, before any deletes.
        const Statement select = prepare(db_, "SELECT account FROM totals");
        while (select && sqlite3_step(select.get()) == SQLITE_ROW)
            accounts.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(select.get(), 0)));
    }
    for (const std::string &account : accounts) {
        // One transaction per account, so the write lock is not held for the whole sweep.
        Transaction transaction(db_);
        if (!transaction.open()) {
            fail("dropping old texts");
            // A transaction that cannot open ends the sweep and skips the remaining accounts.
            return;
        }
        expire(account);
        transaction.commit();
    }
}
