#ifndef ROOMLISTMODEL_H
#define ROOMLISTMODEL_H

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QVector>

#include "roomitem.h"

// The rooms page as data: first the built-in entry for everyone online,
// then the group rooms the server listed and those the user is in, by name.
class RoomListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        MembersRole = Qt::UserRole + 1, // int; -1 for the entry for everyone
        UnreadRole,                     // int
        JoinedRole,                     // bool
        EveryoneRole,                   // bool
        PictureRole,                    // QString, a resource path
    };

    struct Entry
    {
        QString room; // empty for the entry for everyone
        int members = 0;
        int unread = 0;
        bool joined = false;
    };

    static const QString kEveryoneName;

    explicit RoomListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const Entry &at(int row) const { return m_entries[row]; }
    // The row of room (empty: the entry for everyone), or -1.
    int rowOf(const QString &room) const;

    // The server's list: rooms the user is in stay even when it misses them.
    void setList(const QVector<roomItem> &rooms);
    // Changed counts: a new room takes its place by name, one at 0 goes
    // unless the user is in it or has unread texts there.
    void applyCounts(const QVector<roomItem> &rooms);
    void setMembers(const QString &room, int members);
    void setJoined(const QString &room, bool joined);
    void addUnread(const QString &room);
    void clearUnread(const QString &room);

    // One of the four group pictures, always the same for a name.
    static QString pictureOf(const QString &room);

private:
    // The row of room, added in its place when it is not listed yet.
    int ensure(const QString &room);
    // Where room is or would go, by name, after the entry for everyone.
    int placeOf(const QString &room) const;
    void insertAt(int row, const Entry &entry);
    void changed(int row);
    void reindex();

    QVector<Entry> m_entries;
    QHash<QString, int> m_rows; // room → row
};

#endif // ROOMLISTMODEL_H
