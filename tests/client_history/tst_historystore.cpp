// The chat history store: rows across restarts, batching, damaged and old
// files, a full disk, the mode that keeps nothing, file modes and paging.
#include <sys/stat.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "historyrecord.h"
#include "historyschema.h"
#include "historystore.h"

Q_DECLARE_METATYPE(HistoryRecord)

namespace {
// A non-ASCII nickname, used to exercise file naming and storage of non-ASCII text.
const QString kNick = QStringLiteral("我自己");
const QString kServer = QStringLiteral("127.0.0.1:9753");

// Builds a record with no id set; state defaults to Sent, and unread and waiting keep
// HistoryRecord's own defaults.
HistoryRecord row(const QString &peer, HistoryRecord::Direction direction, const QByteArray &text,
                  qint64 time, HistoryRecord::State state = HistoryRecord::Sent)
{
    HistoryRecord r;
    r.peer = peer;
    r.direction = direction;
    r.text = text;
    r.time = time;
    r.state = state;
    return r;
}

// For example, numbered(7) gives "message 7"; tests use these texts to check both order and
// content.
QByteArray numbered(int i)
{
    return "message " + QByteArray::number(i);
}

// Runs SQL on a file with a connection of the test's own.
class RawFile
{
public:
    // Opens its own SQLite connection named "test-raw", separate from the store's. A QVERIFY
    // failure here only leaves the constructor early. Because the name is fixed, only one RawFile
    // may exist at a time.
    explicit RawFile(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", m_name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
    }
    // The connection is closed before removeDatabase, and callers let returned queries go out of
    // scope first, since the handle must be unused when it is removed.
    ~RawFile()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // A failed statement is only logged; the returned query is then inactive, and value() yields
    // an invalid QVariant.
    QSqlQuery exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(sql))
            qWarning() << sql << q.lastError().text();
        return q;
    }
    QVariant value(const QString &sql)
    {
        QSqlQuery q = exec(sql);
        // Returns the first column of the first row, or a null QVariant when there is no row.
        return q.next() ? q.value(0) : QVariant();
    }

private:
    QString m_name = QStringLiteral("test-raw");
};

// Masks the result down to the nine owner, group and other bits. QFile::permissions also reports
// user flags, which would otherwise make the exact comparisons fail.
QFile::Permissions modeOf(const QString &path)
{
    return QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                       | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}
} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rowsSurviveRestart();
    void burstIsWrittenInBatches_data();
    void burstIsWrittenInBatches();
    void pagingWalksEveryRow();
    void damagedFileMovedAside_data();
    void damagedFileMovedAside();
    void newerFileLeftAlone();
    void secondClientLeavesFileAlone();
    void unusableFolderGoesOnInMemory();
    void oldFileMigrated_data();
    void oldFileMigrated();
    void writeFailureGoesOnInMemory();
    void noHistoryMakesNoFile();
    void filesArePrivate();
    void namesCannotFormPaths_data();
    void namesCannotFormPaths();

private:
    // init() replaces this before each test function, so the previous temporary folder and
    // everything in it are removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The folder is not created here; either the store or writeFile makes it.
    QString folder() const { return m_dir->filePath("history"); }
    // Uses the store's own fileNameFor, so tests open exactly the file the store would use.
    QString pathOf(const QString &nick = kNick, const QString &server = kServer) const
    {
        return QDir(folder()).filePath(HistoryStore::fileNameFor(nick, server));
    }
    void writeFile(const QByteArray &bytes);
    void expectMemoryFallback(QString *status);
};

void TestHistoryStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The default folder follows the data home, so no test touches the real one.
    qputenv("XDG_DATA_HOME", m_dir->filePath("data").toUtf8());
}

// Places raw bytes as the store's file before any open. QFile closes on destruction, which writes
// them out.
void TestHistoryStore::writeFile(const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(folder()));
    QFile f(pathOf());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void TestHistoryStore::rowsSurviveRestart()
{
    // The explicit length keeps the embedded NUL, giving 3 bytes instead of a string cut at the
    // NUL.
    const QByteArray withNul("a\0b", 3);
    QVector<HistoryRecord> alice = {
        row("alice", HistoryRecord::Own, "你好", 1000, HistoryRecord::Sending),
        row("alice", HistoryRecord::Received, withNul, 1001),
        row("alice", HistoryRecord::Received, "\xff\xfe not UTF-8 \xc3", 1002),
        row("alice", HistoryRecord::Own, QByteArray(), 1003, HistoryRecord::Sending),
    };
    // unread and waiting are separate flags; alice[1] has both set, alice[2] only unread.
    alice[1].unread = alice[1].waiting = true;
    alice[2].unread = true;
    HistoryRecord bob = row("bob", HistoryRecord::Received, "hi", 1004);
    bob.unread = bob.waiting = true;
    {
        HistoryStore store;
        QVERIFY(store.open(kNick, kServer, folder()));
        // The ids returned by append are kept so later comparisons can match whole records.
        for (HistoryRecord &r : alice)
            r.id = store.append(r);
        bob.id = store.append(bob);
        store.setDeliveryState(alice[0].id, HistoryRecord::Sent);
        store.setDeliveryState(alice[3].id, HistoryRecord::Failed);
    } // queued work is written when the store ends
    // The expected records are updated to the states set above, because lastRows must return them
    // after reopening.
    alice[0].state = HistoryRecord::Sent;
    alice[3].state = HistoryRecord::Failed;

    HistoryStore again;
    QVERIFY(again.open(kNick, kServer, folder()));
    QCOMPARE(again.mode(), HistoryStore::Mode::Disk);
    // The whole records are compared, including ids, bytes, flags and delivery states.
    QCOMPARE(again.lastRows("alice"), alice);
    QCOMPARE(again.lastRows("bob"), QVector<HistoryRecord>{bob});
    // alice has two unread rows (indices 1 and 2) and bob has one.
    QCOMPARE(again.unreadCounts(), (QHash<QString, int>{{"alice", 2}, {"bob", 1}}));
    QCOMPARE(again.waitingPeers(), (QStringList{"alice", "bob"}));
    // Ids keep increasing after a restart, so they are not reused.
    QVERIFY(again.append(row("bob", HistoryRecord::Own, "new", 1005)) > bob.id);

    // After markRead and a reopen, alice is gone both from the unread counts and from
    // waitingPeers, so markRead clears both flags.
    again.markRead("alice");
    again.close();
    QVERIFY(again.open(kNick, kServer, folder()));
    QCOMPARE(again.unreadCounts(), (QHash<QString, int>{{"bob", 1}}));
    QCOMPARE(again.waitingPeers(), QStringList{"bob"});
    QCOMPARE(again.lastRows("bob").size(), 2);

    // Another nickname or server has a history of its own.
    HistoryStore other;
    // Changing only the port gives a separate, empty history.
    QVERIFY(other.open(kNick, "127.0.0.1:9754", folder()));
    QVERIFY(other.lastRows("alice").isEmpty());
}

void TestHistoryStore::burstIsWrittenInBatches_data()
{
    // A limit of 0 keeps the default batch size. Each expected transaction count is rows divided
    // by the batch size, for example 10000 / 1000 = 10.
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("transactions");
    QTest::newRow("one burst") << 10000 << 1;
    QTest::newRow("default limit") << 0 << 20;
    QTest::newRow("small batches") << 1000 << 10;
}

void TestHistoryStore::burstIsWrittenInBatches()
{
    QFETCH(int, limit);
    QFETCH(int, transactions);
    const int rows = 10000;
    {
        HistoryStore store;
        QVERIFY(store.open(kNick, kServer, folder()));
        if (limit > 0)
            store.setBatchLimit(limit);
        // Odd i goes to alice and even i to bob, so the last row, i = 9999, belongs to alice.
        for (int i = 0; i < rows; ++i)
            store.append(row(i % 2 ? "alice" : "bob", HistoryRecord::Received, numbered(i), i));
        // Appending only queued: nothing is written until the event loop turns.
        QCOMPARE(store.pendingCount(), rows);
        QCOMPARE(store.transactionCount(), 0);
        // A read sees every row appended before it, written or not.
        const QVector<HistoryRecord> last = store.lastRows(rows % 2 ? "bob" : "alice", 1);
        QCOMPARE(last.value(0).text, numbered(rows - 1));
        // QTRY_COMPARE turns the event loop until the queue drains, which is when the batches are
        // written.
        QTRY_COMPARE(store.pendingCount(), 0);
        QCOMPARE(store.transactionCount(), transactions);
    }
    // This runs after the store is destroyed, so the count proves every queued row reached the
    // file.
    RawFile raw(pathOf());
    QCOMPARE(raw.value("SELECT COUNT(*) FROM messages").toInt(), rows);
    QCOMPARE(raw.value("SELECT body FROM messages ORDER BY id DESC LIMIT 1").toByteArray(),
             numbered(rows - 1));
}

// Writes 450 rows for alice, interleaved with rows for bob, so pages must skip the other peer's
// ids.
void TestHistoryStore::pagingWalksEveryRow()
{
    HistoryStore store;
    QVERIFY(store.open(kNick, kServer, folder()));
    QVector<QByteArray> expected;
    for (int i = 0; i < 450; ++i) {
        store.append(row("alice", HistoryRecord::Received, numbered(i), i));
        expected << numbered(i);
        store.append(row("bob", HistoryRecord::Own, "to bob", i));
    }
    QVector<HistoryRecord> page = store.lastRows("alice", 200);
    QVector<int> sizes;
    QVector<QByteArray> seen;
    // Each page asks for up to 200 rows older than the oldest id seen so far, giving 200, 200, 50
    // and then an empty page.
    while (!page.isEmpty()) {
        sizes << page.size();
        QVector<QByteArray> texts;
        for (const HistoryRecord &r : page) {
            QCOMPARE(r.peer, QString("alice"));
            texts << r.text;
        }
        // Pages go backwards in time, so each one is prepended to rebuild oldest-first order.
        seen = texts + seen;
        page = store.rowsBefore("alice", page.first().id, 200);
    }
    QCOMPARE(sizes, (QVector<int>{200, 200, 50}));
    QCOMPARE(seen, expected);
    QVERIFY(store.lastRows("nobody").isEmpty());
}

void TestHistoryStore::damagedFileMovedAside_data()
{
    QTest::addColumn<bool>("realDatabase");
    QTest::newRow("not a database") << false;
    QTest::newRow("damaged pages") << true;
}

void TestHistoryStore::damagedFileMovedAside()
{
    QFETCH(bool, realDatabase);
    // The first case is 400 copies of a 23-byte line, 9200 bytes with no database header.
    QByteArray bytes = QByteArray("this is not a database\n").repeated(400);
    // The second case writes a real database with 2000 rows, then overwrites the 8192 bytes
    // starting at offset 4096. The size check keeps that range inside the file.
    if (realDatabase) {
        {
            HistoryStore store;
            QVERIFY(store.open(kNick, kServer, folder()));
            for (int i = 0; i < 2000; ++i)
                store.append(row("alice", HistoryRecord::Received, numbered(i), i));
        }
        QFile f(pathOf());
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
        QVERIFY(bytes.size() > 3 * 4096);
        bytes.replace(4096, 8192, QByteArray(8192, '\x5a'));
    }
    writeFile(bytes);

    HistoryStore store;
    QSignalSpy notices(&store, &HistoryStore::sigNotice);
    QVERIFY(store.open(kNick, kServer, folder()));
    // The store stays on disk: it moves the damaged file aside, starts a fresh one and reports it
    // with exactly one notice.
    QCOMPARE(store.mode(), HistoryStore::Mode::Disk);
    QCOMPARE(notices.size(), 1);
    const QStringList aside = QDir(folder()).entryList({"*.corrupt-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    // The status text names the moved-aside file, and its bytes must be unchanged.
    QVERIFY(store.statusText().contains(aside.first()));
    QFile moved(QDir(folder()).filePath(aside.first()));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), bytes);

    // Reopening adds no second notice and shows only the fresh row, so the moved file is not read
    // again.
    const qint64 id = store.append(row("alice", HistoryRecord::Own, "fresh", 1));
    store.close();
    QVERIFY(store.open(kNick, kServer, folder()));
    QCOMPARE(notices.size(), 1);
    const QVector<HistoryRecord> rows = store.lastRows("alice");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().id, id);
}

// A store that must not use the existing file says so once, keeps its rows in
// memory and leaves the file where it is.
void TestHistoryStore::expectMemoryFallback(QString *status)
{
    // open returns false, yet the store still works in memory and reports exactly one error.
    HistoryStore store;
    QSignalSpy errors(&store, &HistoryStore::sigError);
    QVERIFY(!store.open(kNick, kServer, folder()));
    QCOMPARE(store.mode(), HistoryStore::Mode::Memory);
    QCOMPARE(errors.size(), 1);
    *status = store.statusText();
    const qint64 id = store.append(row("alice", HistoryRecord::Own, "kept in memory", 1));
    QCOMPARE(store.lastRows("alice").value(0).id, id);
    store.close();
    // Unlike a damaged file, a file it refuses is not renamed.
    QVERIFY(QDir(folder()).entryList({"*.corrupt-*"}, QDir::Files).isEmpty());
}

void TestHistoryStore::newerFileLeftAlone()
{
    {
        QVERIFY(QDir().mkpath(folder()));
        // Creating the table through RawFile makes a file with a schema version the store does not
        // know.
        RawFile raw(pathOf());
        raw.exec("CREATE TABLE future(x)");
        raw.exec("PRAGMA user_version = 99");
    }
    QFile f(pathOf());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The bytes are saved so the check below can prove the refused file is left unchanged.
    const QByteArray before = f.readAll();
    f.close();

    QString status;
    expectMemoryFallback(&status);
    // The status text mentions the file's version.
    QVERIFY(status.contains("99"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

// While one store holds the file, a second store opening the same file falls back to memory
// instead of sharing it.
void TestHistoryStore::secondClientLeavesFileAlone()
{
    HistoryStore first;
    QVERIFY(first.open(kNick, kServer, folder()));
    const qint64 a = first.append(row("alice", HistoryRecord::Own, "first", 1));
    // flush writes the first row before the second store tries the file.
    first.flush();

    QString status;
    expectMemoryFallback(&status);

    // The first store keeps working after the second one gave up, and both of its rows survive a
    // reopen.
    const qint64 b = first.append(row("alice", HistoryRecord::Own, "first again", 3));
    first.close();
    QVERIFY(first.open(kNick, kServer, folder()));
    const QVector<HistoryRecord> rows = first.lastRows("alice");
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.first().id, a);
    QCOMPARE(rows.last().id, b);
}

// A plain file at the folder's path stops the folder from being created; the status text then
// names that path.
void TestHistoryStore::unusableFolderGoesOnInMemory()
{
    QFile blocker(folder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString status;
    expectMemoryFallback(&status);
    QVERIFY(status.contains(folder()));
}

void TestHistoryStore::oldFileMigrated_data()
{
    // Version 1 files lack the waiting column; version 2 files have it, plus a row for another
    // peer with waiting set.
    QTest::addColumn<int>("version");
    QTest::newRow("version 1") << 1;
    QTest::newRow("version 2") << 2;
}

void TestHistoryStore::oldFileMigrated()
{
    QFETCH(int, version);
    {
        QVERIFY(QDir().mkpath(folder()));
        RawFile raw(pathOf());
        raw.exec("CREATE TABLE messages (id INTEGER PRIMARY KEY, peer TEXT NOT NULL,"
                 " direction INTEGER NOT NULL, body BLOB NOT NULL, time INTEGER NOT NULL,"
                 " state INTEGER NOT NULL, unread INTEGER NOT NULL DEFAULT 0)");
        raw.exec("CREATE INDEX messages_by_peer ON messages(peer, id)");
        raw.exec("INSERT INTO messages VALUES (7, 'alice', 1, X'6869', 500, 1, 1)");
        raw.exec("INSERT INTO messages VALUES (9, 'alice', 0, X'796f', 501, 2, 0)");
        if (version >= 2) {
            raw.exec("ALTER TABLE messages ADD COLUMN waiting INTEGER NOT NULL DEFAULT 0");
            raw.exec("CREATE INDEX messages_unread ON messages(peer) WHERE unread <> 0");
            raw.exec("CREATE INDEX messages_waiting ON messages(peer) WHERE waiting <> 0");
            raw.exec("INSERT INTO messages VALUES (8, '\u2714#room', 1, X'6f6b', 500, 1, 0, 1)");
        }
        raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }
    // Mirrors rows 7 and 9 above: direction 1 reads as Received and 0 as Own, and state 1 as Sent
    // and 2 as Failed.
    HistoryRecord first = row("alice", HistoryRecord::Received, "hi", 500);
    first.id = 7;
    first.unread = true;
    HistoryRecord second = row("alice", HistoryRecord::Own, "yo", 501, HistoryRecord::Failed);
    second.id = 9;

    HistoryStore store;
    QVERIFY(store.open(kNick, kServer, folder()));
    // Every old row is there, with empty values in the new columns.
    QCOMPARE(store.lastRows("alice"), (QVector<HistoryRecord>{first, second}));
    QCOMPARE(store.unreadCounts(), (QHash<QString, int>{{"alice", 1}}));
    QCOMPARE(store.lastRows("\u2714#room").size(), version >= 2 ? 1 : 0);
    // waitingRows does not return rows that only have the waiting flag; the version 2 row has it
    // set, yet the list is empty.
    QVERIFY(store.waitingRows(0, 10).isEmpty());
    HistoryRecord waiting = row("alice", HistoryRecord::Received, "new", 502);
    waiting.waiting = true;
    waiting.sender = "bob";
    waiting.id = store.append(waiting);
    // The first new id is one past the highest existing id, 9, even when id 8 is also present.
    QCOMPARE(waiting.id, qint64(10));
    HistoryRecord kept = row("alice", HistoryRecord::Own, "kept", 503, HistoryRecord::Stored);
    kept.id = store.append(kept);
    HistoryRecord queued = row("alice", HistoryRecord::Own, "later", 504, HistoryRecord::Waiting);
    // request, route and target are newer fields; the reopen below checks that they are stored.
    queued.request = 42;
    queued.route = HistoryRecord::ToNickname;
    queued.target = "alice";
    queued.id = store.append(queued);
    store.close();

    {
        RawFile raw(pathOf());
        // After close the file carries the current schema version, so the migration was written to
        // disk.
        QCOMPARE(raw.value("PRAGMA user_version").toInt(), HistorySchema::currentVersion());
    }
    QVERIFY(store.open(kNick, kServer, folder()));
    QCOMPARE(store.waitingPeers().first(), version >= 2 ? QString("\u2714#room") : QString("alice"));
    QCOMPARE(store.lastRows("alice"), (QVector<HistoryRecord>{first, second, waiting, kept, queued}));
    QCOMPARE(store.waitingRows(0, 10), QVector<HistoryRecord>{queued});
    // The highest request among waiting rows is the 42 set on queued.
    QCOMPARE(store.highestWaitingRequest(), quint64(42));
}

void TestHistoryStore::writeFailureGoesOnInMemory()
{
    HistoryStore store;
    QSignalSpy errors(&store, &HistoryStore::sigError);
    QVERIFY(store.open(kNick, kServer, folder()));
    const qint64 early = store.append(row("alice", HistoryRecord::Own, "on disk", 1));
    store.flush();
    // The file may not grow any more: SQLite reports a full disk.
    bool limited = false;
    // The page limit is set to the file's current page count, so any write that needs a new page
    // fails.
    store.withConnection([&limited](QSqlDatabase db) {
        QSqlQuery q(db);
        if (q.exec("PRAGMA page_count") && q.next())
            limited = q.exec(QString("PRAGMA max_page_count = %1").arg(q.value(0).toInt()));
    });
    QVERIFY(limited);
    QVector<qint64> ids;
    // 200 rows of over 2000 bytes each are more than the file can hold once it is blocked from
    // growing.
    for (int i = 0; i < 200; ++i)
        ids << store.append(row("alice", HistoryRecord::Own, QByteArray(2000, 'x') + numbered(i), i));
    // The state change is queued together with the rows and must still be visible after the switch
    // to memory.
    store.setDeliveryState(ids.last(), HistoryRecord::Failed);
    QTRY_COMPARE(store.pendingCount(), 0);

    // Many writes fail, but only one error is reported, and appends after it add none.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(store.mode(), HistoryStore::Mode::Memory);
    const QVector<HistoryRecord> rows = store.lastRows("alice", 1000);
    // 201 rows: the one written early plus the 200 queued.
    QCOMPARE(rows.size(), 201);
    QCOMPARE(rows.first().id, early);
    QCOMPARE(rows.last().text, QByteArray(2000, 'x') + numbered(199));
    QCOMPARE(rows.last().state, HistoryRecord::Failed);
    // The chat goes on.
    const qint64 later = store.append(row("alice", HistoryRecord::Received, "still here", 300));
    QCOMPARE(store.lastRows("alice", 1).value(0).id, later);
    QCOMPARE(errors.size(), 1);
}

// Off mode still hands out increasing ids but keeps no rows and no counts. qWait(0) gives queued
// work a turn of the event loop before the checks.
void TestHistoryStore::noHistoryMakesNoFile()
{
    HistoryStore store;
    store.openWithoutHistory();
    QCOMPARE(store.mode(), HistoryStore::Mode::Off);
    const qint64 a = store.append(row("alice", HistoryRecord::Received, "hi", 1));
    QVERIFY(store.append(row("alice", HistoryRecord::Own, "yo", 2)) > a);
    store.setDeliveryState(a, HistoryRecord::Failed);
    store.markRead("alice");
    QTest::qWait(0);
    QVERIFY(store.lastRows("alice").isEmpty());
    QVERIFY(store.unreadCounts().isEmpty());
    store.close();
    // Not even the data folder from XDG_DATA_HOME appears under the temporary folder.
    QVERIFY(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

void TestHistoryStore::filesArePrivate()
{
    // With no umask to help, the store itself must restrict its files.
    const mode_t saved = umask(0);
    HistoryStore store;
    // No folder is passed, so the default folder under XDG_DATA_HOME from init is used.
    const bool opened = store.open(kNick, kServer);
    store.append(row("alice", HistoryRecord::Received, "secret", 1));
    store.flush();
    umask(saved);
    QVERIFY(opened);

    const QString dir = QFileInfo(store.filePath()).absolutePath();
    QVERIFY(dir.startsWith(m_dir->path() + "/data/"));
    // The folder is expected to be mode 0700, and each database file that exists to be 0600.
    QCOMPARE(modeOf(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The -wal file shows the database uses write-ahead logging.
    QVERIFY(QFile::exists(store.filePath() + "-wal"));
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        if (QFile::exists(store.filePath() + suffix))
            QCOMPARE(modeOf(store.filePath() + suffix), QFile::ReadOwner | QFile::WriteOwner);
    }
}

void TestHistoryStore::namesCannotFormPaths_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("server");
    // Each row passes names that could escape the folder or are empty or contain NUL; open must
    // still succeed and put exactly one history-*.sqlite file directly in the folder.
    QTest::newRow("parent folders") << "../../etc/passwd" << "127.0.0.1:9753";
    QTest::newRow("server with slash") << "bob" << "host:1/../../x";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("nul") << QString(QChar(0)) << QString(":1");
    QTest::newRow("absolute") << "/tmp/x" << "/";
}

void TestHistoryStore::namesCannotFormPaths()
{
    QFETCH(QString, nick);
    QFETCH(QString, server);
    HistoryStore store;
    QVERIFY(store.open(nick, server, folder()));
    QCOMPARE(QFileInfo(store.filePath()).absolutePath(), QFileInfo(folder()).absoluteFilePath());
    QCOMPARE(QDir(folder()).entryList({"history-*.sqlite"}, QDir::Files).size(), 1);
    // The nickname/server split is part of the name.
    QVERIFY(HistoryStore::fileNameFor(nick + "a", server)
            != HistoryStore::fileNameFor(nick, "a" + server));
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
