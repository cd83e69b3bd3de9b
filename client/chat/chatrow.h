#ifndef CHATROW_H
#define CHATROW_H

#include <QString>
#include <QtGlobal>

// One row of a conversation as data only; how big it is and how it looks
// are the delegate's business.
struct ChatRow
{
    enum Kind {
        Own,  // a message the user sent
        Peer, // a message from the peer
        Time, // a time row between messages
    };

    QString text;  // the message; for a time row the time it shows
    QString stamp; // seconds since the epoch, decimal
    Kind kind = Peer;
    bool delivered = false; // own rows: the sending indicator has stopped
    bool confirmed = false; // own rows: the server said it reached at least one user
    bool stored = false;    // own rows: reached nobody, kept by the server for the addressee
    bool waiting = false;   // own rows typed while offline: in the send queue until acknowledged
    quint64 request = 0;    // a waiting row: the id it goes out with
    QString failure;        // own rows that failed: why, as plain text; empty otherwise
    qint64 historyId = 0;   // the row's id in the chat history; 0 when not kept
    QString sender;         // peer rows of a group: who wrote it, shown above the bubble

    bool isMessage() const { return kind != Time; }
    // An own row whose outcome is not known yet.
    bool sending() const { return kind == Own && !delivered && failure.isEmpty() && !waiting; }
};

#endif // CHATROW_H
