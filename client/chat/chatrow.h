#ifndef CHATROW_H
#define CHATROW_H

#include <QSize>
#include <QString>

#include "qnchatmessage.h"

// One row of a conversation as data: what QNChatMessage paints for it, and
// its size, measured once for the row width and font it was made for.
struct ChatRow
{
    QString text;  // the message; for a time row the time it shows
    QString stamp; // seconds since the epoch, decimal
    QNChatMessage::User_Type kind = QNChatMessage::User_None;
    bool delivered = false; // own rows: the sending indicator has stopped
    QString failure;        // own rows that failed: why, as plain text; empty otherwise
    qint64 historyId = 0;   // the row's id in the chat history; 0 when not kept

    QSize size;          // the row size; invalid until measured
    int madeForWidth = -1;
    int lineSpacing = 0;
    QString madeForFont; // the font's key, shared between rows
};

#endif // CHATROW_H
