#ifndef HISTORYRECORD_H
#define HISTORYRECORD_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// One stored chat row. Peers are kept by nickname, because identifiers change
// with every connection.
struct HistoryRecord
{
    enum Direction { Own = 0, Received = 1 };
    // Received rows are stored as Sent.
    enum State { Sending = 0, Sent = 1, Failed = 2 };

    qint64 id = 0; // given by the store; grows with every row
    QString peer;
    Direction direction = Own;
    QByteArray text; // the bytes exactly as typed or received
    qint64 time = 0; // seconds since 1970-01-01 00:00 UTC
    State state = Sending;
    bool unread = false;
    bool waiting = false; // arrived while the peer's window was hidden

    bool operator==(const HistoryRecord &o) const
    {
        return id == o.id && peer == o.peer && direction == o.direction && text == o.text
            && time == o.time && state == o.state && unread == o.unread && waiting == o.waiting;
    }
};

#endif // HISTORYRECORD_H
