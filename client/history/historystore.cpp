/*
 * Queues history operations on the GUI thread and hands them to a HistoryWriter that lives on
 * m_thread. Writes go through m_pending, scheduleFlush and handOver as queued calls. Reads, open
 * and close go through onWriter, which first hands over everything queued and then blocks on the
 * writer, so a read runs after every earlier write. The writer's sigMode, sigReport and sigWritten
 * keep m_mode, m_status and the pending count in step, and m_mode decides whether anything is kept
 * at all.
 */
#include "historystore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <limits>

#include <sys/resource.h>

#include "sendqueue.h"

namespace {
const int kWriterNice = 5;
} // namespace

HistoryStore::HistoryStore(QObject *parent)
    : QObject(parent)
    , m_writer(std::make_unique<HistoryWriter>())
    , m_queue(new SendQueue(this))
{
    m_thread.setObjectName(QStringLiteral("history writer"));
    m_writer->moveToThread(&m_thread);
    // Writing can wait; painting and input cannot: on a busy machine the
    // GUI thread gets the CPU first (a thread's own nice value on Linux).
    connect(
        &m_thread, &QThread::started, m_writer.get(), [] { setpriority(PRIO_PROCESS, 0, kWriterNice); },
        Qt::DirectConnection);
    // m_mode mirrors the writer's mode. Because this signal is queued, m_mode changes only when
    // posted events run, which onWriter forces.
    connect(m_writer.get(), &HistoryWriter::sigMode, this, [this](Mode mode) { m_mode = mode; });
    connect(m_writer.get(), &HistoryWriter::sigReport, this, &HistoryStore::onReport);
    connect(m_writer.get(), &HistoryWriter::sigWritten, this, &HistoryStore::onWritten);
    m_thread.start();
}

HistoryStore::~HistoryStore()
{
    // close runs on the writer before the thread quits, so queued writes land and the connection
    // closes first.
    close();
    m_thread.quit();
    m_thread.wait();
    // The thread has ended: the writer is deleted here, its connection already closed.
    m_writer.reset();
}

QString HistoryStore::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("history"));
}

QString HistoryStore::fileNameFor(const QString &nickname, const QString &server)
{
    // Hashed, so no nickname or server text can form a path.
    const QByteArray nick = nickname.toUtf8();
    // The length prefix keeps nickname and server apart: "ab" on "c" hashes "2:abc", while "a" on
    // "bc" hashes "1:abc".
    const QByteArray key = QByteArray::number(nick.size()) + ':' + nick + server.toUtf8();
    return QStringLiteral("history-%1.sqlite")
        .arg(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex()));
}

template <typename Fn>
auto HistoryStore::onWriter(Fn fn) -> decltype(fn())
{
    // Queued writes are posted to the writer before fn, and the writer runs its calls in posting
    // order. Blocking on the writer's own thread would deadlock, so only the GUI thread may call
    // this.
    handOver();
    // The result type must be default-constructible; it is filled on the writer's thread while
    // this thread waits.
    decltype(fn()) result{};
    QMetaObject::invokeMethod(m_writer.get(), [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    // The writer's reports, mode and counts posted meanwhile, in their order.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return result;
}

bool HistoryStore::open(const QString &nickname, const QString &server, const QString &folder)
{
    close();
    const QString dir = folder.isEmpty() ? defaultFolder() : folder;
    m_path = QDir(dir).filePath(fileNameFor(nickname, server));
    const QString path = m_path;
    HistoryWriter *writer = m_writer.get();
    const HistoryWriter::Opened opened = onWriter([writer, dir, path] { return writer->open(dir, path); });
    // Ids go on from the file's highest one, or start at 1 when nothing was on disk.
    m_nextId = opened.nextId;
    // m_mode already holds the writer's new mode here, since onWriter took in sigMode.
    m_queue->reload();
    return opened.onDisk;
}

void HistoryStore::openWithoutHistory()
{
    close();
    HistoryWriter *writer = m_writer.get();
    onWriter([writer] {
        writer->setOff();
        return true;
    });
    m_queue->reload();
}

void HistoryStore::close()
{
    HistoryWriter *writer = m_writer.get();
    onWriter([writer] {
        writer->close();
        return true;
    });
    // handOver inside onWriter has already emptied m_pending, and what was queued was written
    // before the writer closed.
    m_pending.clear();
    m_path.clear();
    m_nextId = 1;
    m_queue->reload();
}

void HistoryStore::withConnection(const std::function<void(QSqlDatabase)> &use)
{
    HistoryWriter *writer = m_writer.get();
    onWriter([writer, &use] {
        writer->withConnection(use);
        return true;
    });
}

void HistoryStore::onReport(const QString &text, bool error)
{
    m_status = text;
    if (error)
        emit sigError(text);
    else
        emit sigNotice(text);
}

void HistoryStore::onWritten(int count, int transactions)
{
    m_handedOver -= count;
    m_transactions = transactions;
}

qint64 HistoryStore::append(HistoryRecord row)
{
    // An id is given even when nothing is kept, so ids keep growing through Closed and Off.
    row.id = m_nextId++;
    const qint64 id = row.id;
    if (keeps()) {
        m_pending.push_back({Op::Insert, std::move(row)});
        scheduleFlush();
    }
    return id;
}

void HistoryStore::setDeliveryState(qint64 id, HistoryRecord::State state)
{
    if (!keeps())
        return;
    HistoryRecord row;
    row.id = id;
    row.state = state;
    m_pending.push_back({Op::State, row});
    scheduleFlush();
}

void HistoryStore::markRead(const QString &peer)
{
    if (!keeps())
        return;
    HistoryRecord row;
    row.peer = peer;
    m_pending.push_back({Op::Read, row});
    scheduleFlush();
}

void HistoryStore::scheduleFlush()
{
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, &HistoryStore::handOver);
}

void HistoryStore::handOver()
{
    m_flushScheduled = false;
    HistoryWriter *writer = m_writer.get();
    // Example: 1100 pending operations with the default limit of 512 give batches of 512, 512 and
    // 76, which means three queued writes and three transactions.
    for (int from = 0; from < m_pending.size(); from += m_batchLimit) {
        QVector<Op> batch = m_pending.mid(from, m_batchLimit);
        // Each batch stays counted until sigWritten, which the writer sends for every batch
        // whether it was written or not.
        m_handedOver += batch.size();
        QMetaObject::invokeMethod(
            writer, [writer, batch = std::move(batch)] { writer->write(batch); }, Qt::QueuedConnection);
    }
    m_pending.clear();
}

void HistoryStore::flush()
{
    HistoryWriter *writer = m_writer.get();
    // The task itself does nothing; waiting for it means waiting for every batch handed over
    // before it.
    onWriter([writer] { return writer != nullptr; });
}

QVector<HistoryRecord> HistoryStore::lastRows(const QString &peer, int count)
{
    return rowsBefore(peer, std::numeric_limits<qint64>::max(), count);
}

QVector<HistoryRecord> HistoryStore::rowsBefore(const QString &peer, qint64 beforeId, int count)
{
    if (!keeps() || count <= 0)
        return {};
    HistoryWriter *writer = m_writer.get();
    return onWriter([writer, peer, beforeId, count] { return writer->select(peer, beforeId, count); });
}

QVector<HistoryRecord> HistoryStore::waitingRows(qint64 afterId, int count)
{
    if (!keeps() || count <= 0)
        return {};
    HistoryWriter *writer = m_writer.get();
    return onWriter([writer, afterId, count] { return writer->waitingRows(afterId, count); });
}

quint64 HistoryStore::highestWaitingRequest()
{
    if (!keeps())
        return 0;
    HistoryWriter *writer = m_writer.get();
    return onWriter([writer] { return writer->highestWaitingRequest(); });
}

QHash<QString, int> HistoryStore::unreadCounts()
{
    if (!keeps())
        return {};
    HistoryWriter *writer = m_writer.get();
    return onWriter([writer] { return writer->unreadCounts(); });
}

QStringList HistoryStore::waitingPeers()
{
    if (!keeps())
        return {};
    HistoryWriter *writer = m_writer.get();
    return onWriter([writer] { return writer->waitingPeers(); });
}
