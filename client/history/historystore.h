#ifndef HISTORYSTORE_H
#define HISTORYSTORE_H

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include "historyrecord.h"

// The chat history of one local nickname on one server, in an SQLite file of
// its own. Lives on the GUI thread: appending only queues the row, and queued
// work is written on the next event-loop turn in one transaction per burst
// (WAL journal, so a commit costs no sync of the whole file). Reads write the
// queue first, so they always see every appended row.
//
// A corrupt or unreadable file is moved aside and a fresh one started
// (sigNotice); when writing fails the history goes on in memory (sigError).
class SendQueue;

class HistoryStore : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Closed, Disk, Memory, Off };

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

    // Writes everything queued now.
    void flush();

    Mode mode() const { return m_mode; }
    QString filePath() const { return m_path; }
    QString statusText() const { return m_status; }
    int pendingCount() const { return m_pending.size(); }
    int transactionCount() const { return m_transactions; }
    // Most queued operations one transaction takes before the GUI gets a turn.
    void setBatchLimit(int limit) { m_batchLimit = qMax(1, limit); }
    // The Qt SQL connection in use, for diagnostics.
    QString connectionName() const { return m_connection; }

    static QString defaultFolder();
    static QString fileNameFor(const QString &nickname, const QString &server);

signals:
    void sigNotice(const QString &text);
    void sigError(const QString &text);

private:
    struct Op
    {
        enum Kind { Insert, State, Read } kind;
        HistoryRecord row;
    };

    bool openFile(const QString &nickname, const QString &server, const QString &folder);
    bool openDisk(QString *error, bool *keepFile);
    bool moveAside(QString *movedTo);
    void goInMemory(const QString &copyFrom);
    void scheduleFlush();
    void flushBatch();
    void writeSome(int count);
    bool writeOps(int count, QString *error);
    QSqlDatabase database() const;
    QVector<HistoryRecord> select(const QString &peer, qint64 beforeId, int count);
    void dropConnection();
    void report(const QString &text, bool error);

    Mode m_mode = Mode::Closed;
    QString m_path;
    QString m_connection;
    QString m_status;
    QVector<Op> m_pending;
    qint64 m_nextId = 1;
    int m_transactions = 0;
    int m_batchLimit = 512; // about 10 ms of writing on a busy machine
    bool m_flushScheduled = false;
    SendQueue *m_queue;
};

#endif // HISTORYSTORE_H
