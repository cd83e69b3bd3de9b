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
};

Q_DECLARE_METATYPE(WS_MESSAGE)

#endif // WSMESSAGE_H
