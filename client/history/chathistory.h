#ifndef CHATHISTORY_H
#define CHATHISTORY_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include "historyrecord.h"

class HistoryStore;
class SendQueue;

// One conversation's part of the chat history: keeps its rows as they are
// added and hands back earlier ones a page at a time, newest page first.
class ChatHistory : public QObject
{
    Q_OBJECT
public:
    // Rows loaded when a window opens, and each time the user reaches the top.
    static const int kPageRows = 200;

    // store may be null: nothing is kept and nothing comes back.
    ChatHistory(HistoryStore *store, const QString &peer, QObject *parent = nullptr);

    // Starts over on another store (null: nothing kept); nothing handed back yet.
    void setStore(HistoryStore *store);
    // Rows are kept under the peer's nickname; a renamed peer keeps new rows under the new one.
    void setPeer(const QString &peer) { m_peer = peer; }

    // The page before everything handed back so far, oldest record first;
    // empty once the first record of the conversation was handed back.
    QVector<HistoryRecord> older();
    bool reachedStart() const { return m_reachedStart; }

    // Keeps a row added now; returns its id in the history (0 when none is kept).
    qint64 keepOwn(const QString &text, qint64 time, HistoryRecord::State state);
    // sender: who wrote it, in a group's conversation; empty otherwise.
    qint64 keepReceived(const QString &text, qint64 time, bool unread, bool waiting,
                        const QString &sender = QString());
    // The send queue of the store, or null when nothing is kept.
    SendQueue *queue() const;
    // Keeps an own text in the send queue, to go to target by route once
    // connected; returns its id in the history (0: not kept, not queued) and
    // sets request to the id it goes out with.
    qint64 keepWaiting(const QString &text, qint64 time, HistoryRecord::Route route, const QString &target,
                       quint64 *request);
    void setState(qint64 id, HistoryRecord::State state);

private:
    qint64 keep(HistoryRecord row);

    QPointer<HistoryStore> m_store; // the store may end before the window
    QString m_peer;
    // Rows from this id on have been handed back or were kept in this run; 0: none yet.
    qint64 m_oldestId = 0;
    bool m_reachedStart = false;
};

#endif // CHATHISTORY_H
