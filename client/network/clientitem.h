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
};

Q_DECLARE_METATYPE(clientItem)

#endif // CLIENTITEM_H
