#ifndef HISTORYSTORE_H
#define HISTORYSTORE_H

#include <functional>
#include <memory>

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include "historyrecord.h"
#include "historywriter.h"

class SendQueue;

// The chat history of one local nickname on one server, in an SQLite file of
// its own (WAL journal). Used on the GUI thread; the file is written by a
// HistoryWriter on a thread of its own. Appending only queues the row; what
// was queued goes to the writer on the next event-loop turn, at most
// batchLimit operations per transaction. Reads wait for the writer to write
// everything queued before them, so they always see every appended row.
//
// A corrupt or unreadable file is moved aside and a fresh one started
// (sigNotice); when writing fails the history goes on in memory (sigError).
class HistoryStore : public QObject
{
    Q_OBJECT

public:
    using Mode = HistoryWriter::Mode;

    explicit HistoryStore(QObject *parent = nullptr);
    ~HistoryStore() override;

    // Opens (creating if needed) the history of nickname on server (host:port)
    // in folder, by default "history" under the application's data folder.
    // Returns false when it had to fall back to memory.
    bool open(const QString &nickname, const QString &server, const QString &folder = QString());
    // Keeps nothing: no folder or file is made, reads return no rows.
    void openWithoutHistory();
    void close();

    // Queues the row and returns its id (row.id is ignored); from then on the
    // row is the store's to write.
    qint64 append(HistoryRecord row);
    void setDeliveryState(qint64 id, HistoryRecord::State state);
    // Clears the unread and waiting marks of the peer's rows.
    void markRead(const QString &peer);

    // Rows in ascending id order: the last count rows of the peer, or the
    // count rows just before beforeId (for loading older rows).
    QVector<HistoryRecord> lastRows(const QString &peer, int count = 200);
    QVector<HistoryRecord> rowsBefore(const QString &peer, qint64 beforeId, int count = 200);
    // Own rows in the send queue after afterId, oldest first.
    QVector<HistoryRecord> waitingRows(qint64 afterId, int count);
    // The highest request id of the rows in the send queue, 0 for none.
    quint64 highestWaitingRequest();
    // The queue of own texts typed while offline; a child of the store.
    SendQueue *queue() const { return m_queue; }
    QHash<QString, int> unreadCounts();
    // Peers with rows still waiting in a hidden window, oldest first.
    QStringList waitingPeers();

    // Writes everything queued now, and waits until it is written.
    void flush();

    Mode mode() const { return m_mode; }
    QString filePath() const { return m_path; }
    QString statusText() const { return m_status; }
    // Operations queued or handed to the writer and not written yet.
    int pendingCount() const { return m_pending.size() + m_handedOver; }
    int transactionCount() const { return m_transactions; }
    // Most queued operations one transaction takes.
    void setBatchLimit(int limit) { m_batchLimit = qMax(1, limit); }
    // Runs use on the writer's thread with its connection (test hook).
    void withConnection(const std::function<void(QSqlDatabase)> &use);

    static QString defaultFolder();
    static QString fileNameFor(const QString &nickname, const QString &server);

signals:
    void sigNotice(const QString &text);
    void sigError(const QString &text);

private:
    using Op = HistoryWriter::Op;

    bool keeps() const { return m_mode == Mode::Disk || m_mode == Mode::Memory; }
    void scheduleFlush();
    // Gives the writer everything queued, in batches.
    void handOver();
    // Runs fn on the writer after what was queued, and waits for it; what the
    // writer said meanwhile is taken in before returning.
    template <typename Fn>
    auto onWriter(Fn fn) -> decltype(fn());
    void onReport(const QString &text, bool error);
    void onWritten(int count, int transactions);

    Mode m_mode = Mode::Closed;
    QString m_path;
    QString m_status;
    QVector<Op> m_pending;
    int m_handedOver = 0;
    qint64 m_nextId = 1;
    int m_transactions = 0;
    int m_batchLimit = 512;
    bool m_flushScheduled = false;
    QThread m_thread;
    std::unique_ptr<HistoryWriter> m_writer; // lives on m_thread
    SendQueue *m_queue;
};

#endif // HISTORYSTORE_H
