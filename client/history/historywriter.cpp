/*
 * Owns the single SQLite connection of a history and does all its work on the writer thread. open
 * picks a mode. Disk is used when the file opens, passes its check and upgrades; a corrupt file is
 * moved aside and a fresh one made. A busy, newer or unwritable file leaves Memory, an in-memory
 * database with the same schema, and Off follows when even that fails. write applies each batch in
 * one transaction; when the disk fails, it moves to Memory with the disk's rows copied and
 * retries. Mode changes, messages and write counts leave only through signals.
 */
#include "historywriter.h"

#include <algorithm>
#include <limits>

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include "historyschema.h"

namespace {
// The file is readable and writable by the owner only; the folder adds the owner's execute bit so
// it can be entered.
const QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions kFolderMode = kFileMode | QFileDevice::ExeOwner;
const char *const kSideFiles[] = {"-wal", "-shm"};
const int kBusyTimeoutMs = 300;

QString newConnectionName()
{
    // QSqlDatabase connection names are process-wide, so every connection gets a fresh number,
    // even across threads.
    static QAtomicInt counter;
    return QStringLiteral("mivo-history-%1").arg(counter.fetchAndAddRelaxed(1));
}

QString describe(const QSqlError &e)
{
    return e.text().trimmed().isEmpty() ? QStringLiteral("unknown error") : e.text().trimmed();
}

// Another program holding the file is no reason to move it aside.
bool isBusy(const QSqlError &e)
{
    // The low byte is SQLite's primary result code, so extended busy and locked codes count too.
    const int code = e.nativeErrorCode().toInt() & 0xff;
    return code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */;
}

// A null QByteArray or QString would be bound as SQL NULL.
QVariant blob(const QByteArray &b)
{
    // Every text column is NOT NULL, so a null value would make the insert fail.
    return b.isNull() ? QByteArray("") : b;
}

QVariant text(const QString &s)
{
    return s.isNull() ? QString("") : s;
}

HistoryRecord::State stateFrom(int v)
{
    // A stored value outside the enum reads as Failed rather than as an undefined state.
    return v >= HistoryRecord::Sending && v <= HistoryRecord::Waiting ? HistoryRecord::State(v)
                                                                      : HistoryRecord::Failed;
}

HistoryRecord::Route routeFrom(int v)
{
    return v >= HistoryRecord::NoRoute && v <= HistoryRecord::ToEveryone ? HistoryRecord::Route(v)
                                                                          : HistoryRecord::NoRoute;
}

// Also the order recordAt reads them in.
const char kColumns[] = "id, peer, direction, body, time, state, unread, waiting, sender, request, route, target";

HistoryRecord recordAt(const QSqlQuery &q)
{
    HistoryRecord r;
    r.id = q.value(0).toLongLong();
    r.peer = q.value(1).toString();
    // Any direction other than Received reads as Own.
    r.direction = q.value(2).toInt() == HistoryRecord::Received ? HistoryRecord::Received : HistoryRecord::Own;
    r.text = q.value(3).toByteArray();
    r.time = q.value(4).toLongLong();
    r.state = stateFrom(q.value(5).toInt());
    r.unread = q.value(6).toInt() != 0;
    r.waiting = q.value(7).toInt() != 0;
    r.sender = q.value(8).toString();
    // request is stored as a signed 64-bit integer, and the cast gives back the same bits.
    r.request = quint64(q.value(9).toLongLong());
    r.route = routeFrom(q.value(10).toInt());
    r.target = q.value(11).toString();
    return r;
}
} // namespace

HistoryWriter::HistoryWriter(QObject *parent)
    : QObject(parent)
{
    // The type is registered so that sigMode can cross to the GUI thread as a queued signal.
    qRegisterMetaType<HistoryWriter::Mode>("HistoryWriter::Mode");
}

HistoryWriter::~HistoryWriter()
{
    dropConnection();
}

HistoryWriter::Opened HistoryWriter::open(const QString &dir, const QString &path)
{
    // close resets m_nextId to 1, so a file that falls back to memory starts its ids at 1.
    close();
    m_path = path;
    Opened opened;
    opened.onDisk = openFile(dir);
    opened.nextId = m_nextId;
    return opened;
}

void HistoryWriter::close()
{
    dropConnection();
    m_path.clear();
    m_nextId = 1;
    setMode(Mode::Closed);
}

void HistoryWriter::setOff()
{
    close();
    // close has already sent Closed, and Off is sent after it.
    setMode(Mode::Off);
}

void HistoryWriter::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit sigMode(mode);
}

bool HistoryWriter::openFile(const QString &dir)
{
    // Without a folder there can be no file, so this goes straight to an empty memory database.
    if (!QDir().mkpath(dir) || !QFile::setPermissions(dir, kFolderMode)) {
        report(tr("无法创建聊天记录文件夹 %1，本次聊天记录只保存在内存中。").arg(dir), true);
        goInMemory(QString());
        return false;
    }
    QString error;
    bool keepFile = false;
    if (openDisk(&error, &keepFile))
        return true;
    // keepFile means the file is busy, held by another program or written in a newer layout, and
    // it must not be moved.
    if (keepFile) {
        report(tr("聊天记录文件 %1 暂不可用（%2），本次聊天记录只保存在内存中。").arg(m_path, error), true);
        goInMemory(QString());
        return false;
    }
    QString movedTo;
    if (!moveAside(&movedTo)) {
        report(tr("聊天记录文件 %1 已损坏且无法移开（%2），本次聊天记录只保存在内存中。").arg(m_path, error),
               true);
        goInMemory(QString());
        return false;
    }
    report(tr("聊天记录文件已损坏或无法读取（%1），已移至 %2，新的聊天记录从此开始。").arg(error, movedTo),
           false);
    // This is the second try, on the fresh file made after the old one was moved aside.
    if (openDisk(&error, &keepFile))
        return true;
    report(tr("无法新建聊天记录文件 %1（%2），本次聊天记录只保存在内存中。").arg(m_path, error), true);
    goInMemory(QString());
    return false;
}

bool HistoryWriter::openDisk(QString *error, bool *keepFile)
{
    QFile file(m_path);
    // A new empty file counts as an empty SQLite database of version 0, which upgrade then fills.
    if (!file.exists()) {
        // Created here so it is private before SQLite writes anything.
        if (!file.open(QIODevice::WriteOnly)) {
            *error = file.errorString();
            *keepFile = true;
            return false;
        }
        file.close();
    }
    file.setPermissions(kFileMode);

    // The name is stored before opening so that dropConnection can remove the connection on any
    // failure.
    m_connection = newConnectionName();
    bool ok = false;
    {
        // The braces end db and q before dropConnection, since a connection that is still in use
        // cannot be removed cleanly.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(m_path);
        // A second client under the same nickname and server waits only briefly.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        QSqlQuery q(db);
        QSqlError failure;
        ok = db.open();
        // One program at a time owns the file (row ids are handed out in memory).
        if (ok && !q.exec("PRAGMA locking_mode = EXCLUSIVE"))
            failure = q.lastError();
        if (failure.isValid()) {
            ok = false;
        } else if (!ok) {
            failure = db.lastError();
        } else if (!q.exec("PRAGMA quick_check") || !q.next()) {
            failure = q.lastError();
            ok = false;
        } else if (q.value(0).toString() != QLatin1String("ok")) {
            *error = q.value(0).toString();
            ok = false;
        } else {
            // Before anything that writes, so a newer program's file stays as it is.
            const HistorySchema::Result r = HistorySchema::upgrade(db, &failure);
            ok = r == HistorySchema::Result::Ok;
            *keepFile = r == HistorySchema::Result::Newer;
            if (ok) {
                // Without WAL (some file systems) the default journal still works.
                q.exec("PRAGMA journal_mode = WAL");
                q.exec("PRAGMA synchronous = NORMAL");
                // Example: a highest stored id of 41 gives a next id of 42, and an empty table
                // gives 0, so the next id is 1.
                ok = q.exec("SELECT COALESCE(MAX(id), 0) FROM messages") && q.next();
                if (ok)
                    m_nextId = q.value(0).toLongLong() + 1;
                else
                    failure = q.lastError();
            }
        }
        if (failure.isValid()) {
            *error = describe(failure);
            *keepFile = *keepFile || isBusy(failure);
        }
    }
    if (!ok) {
        dropConnection();
        return false;
    }
    // The WAL and shared-memory files exist only once SQLite has made them, and they get the same
    // private mode.
    for (const char *side : kSideFiles) {
        if (QFile::exists(m_path + side))
            QFile::setPermissions(m_path + side, kFileMode);
    }
    setMode(Mode::Disk);
    return true;
}

bool HistoryWriter::moveAside(QString *movedTo)
{
    // The name carries the UTC time to the second, and a clash adds -2, -3 and so on.
    const QString base = m_path + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFile::exists(target); ++n)
        target = base + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(m_path, target))
        return false;
    for (const char *side : kSideFiles) {
        // A stale journal must not be replayed into the fresh file.
        if (QFile::exists(m_path + side) && !QFile::rename(m_path + side, target + side))
            QFile::remove(m_path + side);
    }
    *movedTo = target;
    return true;
}

void HistoryWriter::goInMemory(const QString &copyFrom)
{
    // Closed first: the disk connection holds the file's lock.
    dropConnection();
    const QString name = newConnectionName();
    bool ok = false;
    {
        QSqlDatabase mem = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        mem.setDatabaseName(QStringLiteral(":memory:"));
        QSqlError error;
        // An in-memory database starts at version 0, so upgrade builds the full schema in it.
        ok = mem.open() && HistorySchema::upgrade(mem, &error) == HistorySchema::Result::Ok;
        if (ok && !copyFrom.isEmpty()) {
            // Reading usually still works when writing does not: keep the
            // earlier rows visible for this run.
            QSqlQuery q(mem);
            q.prepare(QStringLiteral("ATTACH DATABASE ? AS disk"));
            q.addBindValue(copyFrom);
            if (q.exec()) {
                // Columns match through kColumns on both sides. A failing attach or copy is
                // ignored, and the memory history starts with whatever came across.
                q.exec(QStringLiteral("INSERT INTO main.messages(%1) SELECT %1 FROM disk.messages")
                           .arg(kColumns));
                q.exec(QStringLiteral("DETACH DATABASE disk"));
            }
        }
    }
    // The name is set even on failure, so that dropConnection removes it.
    m_connection = name;
    setMode(ok ? Mode::Memory : Mode::Off);
    if (!ok) {
        dropConnection();
        report(tr("聊天记录无法保存，本次不再记录。"), true);
    }
}

void HistoryWriter::dropConnection()
{
    if (m_connection.isEmpty())
        return;
    {
        // false looks the connection up without opening it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    // removeDatabase runs only after the handle above is gone, which the inner block ensures.
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

QSqlDatabase HistoryWriter::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

void HistoryWriter::report(const QString &text, bool error)
{
    emit sigReport(text, error);
}

void HistoryWriter::write(const QVector<Op> &ops)
{
    QString error;
    // A failed transaction rolls back as a whole, so the whole batch can be retried without
    // duplicate rows.
    if (m_mode == Mode::Disk || m_mode == Mode::Memory) {
        if (writeOps(ops, &error)) {
            emit sigWritten(ops.size(), m_transactions);
            return;
        }
    }
    if (m_mode == Mode::Disk) {
        report(tr("聊天记录无法写入（%1），本次聊天记录只保存在内存中。").arg(error), true);
        // Rows committed by earlier batches are copied into memory, and this batch is then written
        // there.
        goInMemory(m_path);
        if (m_mode == Mode::Memory && writeOps(ops, &error)) {
            emit sigWritten(ops.size(), m_transactions);
            return;
        }
    }
    // If Memory fails too, history is turned off, and later writes and reads do nothing.
    if (m_mode == Mode::Memory) {
        dropConnection();
        setMode(Mode::Off);
        report(tr("聊天记录无法保存（%1），本次不再记录。").arg(error), true);
    }
    // sigWritten is sent on every path, so the store's pending count drops by this batch even when
    // the batch was lost.
    emit sigWritten(ops.size(), m_transactions);
}

void HistoryWriter::withConnection(const std::function<void(QSqlDatabase)> &use)
{
    use(database());
}

bool HistoryWriter::writeOps(const QVector<Op> &ops, QString *error)
{
    QSqlDatabase db = database();
    if (!db.transaction()) {
        *error = describe(db.lastError());
        return false;
    }
    QSqlQuery insert(db);
    QSqlQuery state(db);
    QSqlQuery read(db);
    // Three statements are prepared once per batch and reused for each op of their kind; binding
    // is positional, in kColumns order.
    bool ok = insert.prepare(QStringLiteral("INSERT INTO messages(%1) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                 .arg(kColumns))
        && state.prepare(QStringLiteral("UPDATE messages SET state = ? WHERE id = ?"))
        && read.prepare(QStringLiteral("UPDATE messages SET unread = 0, waiting = 0"
                                       " WHERE peer = ? AND (unread <> 0 OR waiting <> 0)"));
    QSqlError failure = ok ? QSqlError() : QSqlError(describe(db.lastError()));
    for (int i = 0; ok && i < ops.size(); ++i) {
        const Op &op = ops.at(i);
        const HistoryRecord &r = op.row;
        QSqlQuery *q = nullptr;
        switch (op.kind) {
        case Op::Insert:
            q = &insert;
            q->addBindValue(r.id);
            q->addBindValue(text(r.peer));
            q->addBindValue(int(r.direction));
            q->addBindValue(blob(r.text));
            q->addBindValue(r.time);
            q->addBindValue(int(r.state));
            q->addBindValue(int(r.unread));
            q->addBindValue(int(r.waiting));
            q->addBindValue(text(r.sender));
            q->addBindValue(qint64(r.request));
            q->addBindValue(int(r.route));
            q->addBindValue(text(r.target));
            break;
        case Op::State:
            q = &state;
            q->addBindValue(int(r.state));
            q->addBindValue(r.id);
            break;
        // This touches only the peer's rows that are still marked, so clearing twice changes
        // nothing.
        case Op::Read:
            q = &read;
            q->addBindValue(text(r.peer));
            break;
        }
        ok = q->exec();
        if (!ok)
            failure = q->lastError();
    }
    // The count of committed transactions goes back to the store with sigWritten.
    if (ok && db.commit()) {
        ++m_transactions;
        return true;
    }
    *error = describe(ok ? db.lastError() : failure);
    // Any failed op or failed commit leaves nothing of the batch in the database.
    db.rollback();
    return false;
}

QVector<HistoryRecord> HistoryWriter::select(const QString &peer, qint64 beforeId, int count)
{
    QVector<HistoryRecord> rows;
    // Closed and Off have no connection, so they return no rows.
    if (count <= 0 || (m_mode != Mode::Disk && m_mode != Mode::Memory))
        return rows;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    // The newest rows below beforeId come first and are then reversed. Ids 1–500 with a count of
    // 200 give 301–500, and beforeId 301 next gives 101–300.
    q.prepare(QStringLiteral("SELECT %1 FROM messages WHERE peer = ? AND id < ? ORDER BY id DESC LIMIT ?")
                  .arg(kColumns));
    q.addBindValue(text(peer));
    q.addBindValue(beforeId);
    q.addBindValue(count);
    if (!q.exec()) {
        report(tr("聊天记录无法读取（%1）。").arg(describe(q.lastError())), true);
        return rows;
    }
    while (q.next())
        rows.push_back(recordAt(q));
    std::reverse(rows.begin(), rows.end());
    return rows;
}

QVector<HistoryRecord> HistoryWriter::waitingRows(qint64 afterId, int count)
{
    QVector<HistoryRecord> rows;
    if (count <= 0 || (m_mode != Mode::Disk && m_mode != Mode::Memory))
        return rows;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    // The Waiting value is an enum constant written into the SQL text; the rest is bound.
    q.prepare(QStringLiteral("SELECT %1 FROM messages WHERE state = %2 AND id > ? ORDER BY id LIMIT ?")
                  .arg(kColumns)
                  .arg(int(HistoryRecord::Waiting)));
    q.addBindValue(afterId);
    q.addBindValue(count);
    if (!q.exec()) {
        report(tr("聊天记录无法读取（%1）。").arg(describe(q.lastError())), true);
        return rows;
    }
    while (q.next())
        rows.push_back(recordAt(q));
    return rows;
}

quint64 HistoryWriter::highestWaitingRequest()
{
    if (m_mode != Mode::Disk && m_mode != Mode::Memory)
        return 0;
    QSqlQuery q(database());
    // The result is 0 when no rows are waiting and also when the query fails.
    if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(request), 0) FROM messages WHERE state = %1")
                    .arg(int(HistoryRecord::Waiting)))
        || !q.next())
        return 0;
    return quint64(q.value(0).toLongLong());
}

QHash<QString, int> HistoryWriter::unreadCounts()
{
    QHash<QString, int> counts;
    if (m_mode != Mode::Disk && m_mode != Mode::Memory)
        return counts;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    // On failure, the loop below finds no rows and the result is empty.
    if (!q.exec(QStringLiteral("SELECT peer, COUNT(*) FROM messages WHERE unread <> 0 GROUP BY peer")))
        report(tr("聊天记录无法读取（%1）。").arg(describe(q.lastError())), true);
    while (q.next())
        counts.insert(q.value(0).toString(), q.value(1).toInt());
    return counts;
}

QStringList HistoryWriter::waitingPeers()
{
    QStringList peers;
    if (m_mode != Mode::Disk && m_mode != Mode::Memory)
        return peers;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    // Each peer is placed by its earliest waiting row, so the peer that has waited longest comes
    // first.
    if (!q.exec(QStringLiteral("SELECT peer, MIN(id) AS first FROM messages WHERE waiting <> 0"
                               " GROUP BY peer ORDER BY first")))
        report(tr("聊天记录无法读取（%1）。").arg(describe(q.lastError())), true);
    while (q.next())
        peers << q.value(0).toString();
    return peers;
}
