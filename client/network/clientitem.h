#ifndef CLIENTITEM_H
#define CLIENTITEM_H

#include <QMetaType>
#include <QString>

// One online user as the server names them.
struct clientItem
{
    int fd = 0;
    QString uuid;
    QString nickname;
    // Joined with the password of the account its nickname names.
    bool verified = false;
};

Q_DECLARE_METATYPE(clientItem)

#endif // CLIENTITEM_H
