#ifndef HISTORYWRITER_H
#define HISTORYWRITER_H

#include <functional>

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include "historyrecord.h"

// The SQLite side of a HistoryStore, on a thread of its own with its own
// connection, so no write (nor a WAL checkpoint with its sync) holds up the
// GUI. The store hands it work in order; each batch of writes is one
// transaction, and a read comes after every write handed over before it.
//
// A corrupt or unreadable file is moved aside and a fresh one started; when
// writing fails the history goes on in memory, and when that fails too,
// nothing more is kept (sigReport says so).
class HistoryWriter : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Closed, Disk, Memory, Off };
    Q_ENUM(Mode)

    struct Op
    {
        enum Kind { Insert, State, Read } kind;
        HistoryRecord row;
    };

    struct Opened
    {
        bool onDisk = false;
        qint64 nextId = 1; // the id the next row gets
    };

    explicit HistoryWriter(QObject *parent = nullptr);
    ~HistoryWriter() override;

    // Opens (creating if needed) the file at path in folder dir.
    Opened open(const QString &dir, const QString &path);
    void close();
    // Keeps nothing.
    void setOff();
    // Writes ops in one transaction; sigWritten follows in every case.
    void write(const QVector<Op> &ops);

    QVector<HistoryRecord> select(const QString &peer, qint64 beforeId, int count);
    QVector<HistoryRecord> waitingRows(qint64 afterId, int count);
    quint64 highestWaitingRequest();
    QHash<QString, int> unreadCounts();
    QStringList waitingPeers();

    // Runs use with the connection in use (test hook).
    void withConnection(const std::function<void(QSqlDatabase)> &use);

signals:
    void sigMode(HistoryWriter::Mode mode);
    void sigReport(const QString &text, bool error);
    // count operations were handed back done (written, or given up on);
    // transactions committed so far.
    void sigWritten(int count, int transactions);

private:
    bool openFile(const QString &dir);
    bool openDisk(QString *error, bool *keepFile);
    bool moveAside(QString *movedTo);
    void goInMemory(const QString &copyFrom);
    bool writeOps(const QVector<Op> &ops, QString *error);
    QSqlDatabase database() const;
    void dropConnection();
    void report(const QString &text, bool error);
    void setMode(Mode mode);

    Mode m_mode = Mode::Closed;
    QString m_path;
    QString m_connection;
    qint64 m_nextId = 1;
    int m_transactions = 0;
};

#endif // HISTORYWRITER_H
