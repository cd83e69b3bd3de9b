#ifndef ROOMITEM_H
#define ROOMITEM_H

#include <QMetaType>
#include <QString>
#include <QVector>

#include "clientitem.h"

// One group room as the server's room list names it.
struct roomItem
{
    QString room;
    int members = 0;
};

// The users a room notice names, with the room.
struct RoomUsers
{
    QString room;
    QVector<clientItem> users;
};

Q_DECLARE_METATYPE(roomItem)
Q_DECLARE_METATYPE(RoomUsers)

#endif // ROOMITEM_H
