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
    enum State {
        Sending = 0, // the outcome is not known yet
        Sent = 1,
        Failed = 2,
        Stored = 3,  // the server keeps it for an addressee who is away
        Waiting = 4, // typed while offline: in the send queue until its ack comes
    };
    // Where a waiting row goes once the connection is back.
    enum Route { NoRoute = 0, ToNickname = 1, ToRoom = 2, ToEveryone = 3 };

    qint64 id = 0; // given by the store; grows with every row
    QString peer;
    Direction direction = Own;
    QByteArray text; // the bytes exactly as typed or received
    qint64 time = 0; // seconds since 1970-01-01 00:00 UTC
    State state = Sending;
    bool unread = false;
    bool waiting = false; // arrived while the peer's window was hidden
    QString sender;       // received rows of a group: who wrote it
    quint64 request = 0;  // own rows in the send queue: the id they go out with
    Route route = NoRoute;
    QString target; // the nickname or room of route

    bool operator==(const HistoryRecord &o) const
    {
        return id == o.id && peer == o.peer && direction == o.direction && text == o.text
            && time == o.time && state == o.state && unread == o.unread && waiting == o.waiting
            && sender == o.sender && request == o.request && route == o.route && target == o.target;
    }
};

#endif // HISTORYRECORD_H
