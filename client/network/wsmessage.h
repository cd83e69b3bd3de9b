#ifndef WSMESSAGE_H
#define WSMESSAGE_H

#include <QMetaType>
#include <QString>

// One received chat message.
struct WS_MESSAGE
{
    int ffd = 0;
    QString form;
    QString fuuid;
    QString message;
    // The sender joined with its account's password.
    bool verified = false;
    // When the server received it (seconds since the epoch), for a text kept
    // while we were away; 0 for a live one.
    qint64 sentAt = 0;
    // The sender's id for it, if it gave one: a text kept for us may come again.
    QString id;
};

Q_DECLARE_METATYPE(WS_MESSAGE)

#endif // WSMESSAGE_H
