/*
 * Holds the rooms page as a list of entries. Row 0 is always the entry for everyone: an empty
 * name, joined, with count -1. The other rows stay sorted by name. m_rows maps each name to its
 * row and is rebuilt by reindex whenever rows move; rowOf looks a name up there, while placeOf
 * binary-searches the sorted rows. setList replaces the whole list with a model reset, applyCounts
 * applies count changes with row inserts and removals, and the setters add a missing room through
 * ensure.
 */
#include "roomlistmodel.h"

#include <algorithm>

#include <QHash>

const QString RoomListModel::kEveryoneName = QStringLiteral("所有人");

RoomListModel::RoomListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    Entry everyone;
    everyone.joined = true;
    // -1 is never shown; detailOf gives this entry a label instead of a count.
    everyone.members = -1;
    m_entries.push_back(everyone);
    reindex();
}

int RoomListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: no index has children.
    return parent.isValid() ? 0 : m_entries.size();
}

QVariant RoomListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return QVariant();
    const Entry &e = m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return e.room.isEmpty() ? kEveryoneName : e.room;
    case MembersRole:
        return e.members;
    case UnreadRole:
        return e.unread;
    case JoinedRole:
        return e.joined;
    case EveryoneRole:
        return e.room.isEmpty();
    case PictureRole:
        return pictureOf(e.room);
    default:
        return QVariant();
    }
}

int RoomListModel::rowOf(const QString &room) const
{
    // -1 for a name that is not listed; the empty name maps to row 0.
    return m_rows.value(room, -1);
}

QString RoomListModel::pictureOf(const QString &room)
{
    // Everyone always gets picture 1; a room's hash picks one of four pictures, so one name always
    // maps to the same picture.
    return QStringLiteral(":/media/qun/media/qun/%1.png").arg(room.isEmpty() ? 1 : int(qHash(room, 0) % 4) + 1);
}

void RoomListModel::setList(const QVector<roomItem> &rooms)
{
    beginResetModel();
    QVector<Entry> next;
    next.reserve(rooms.size() + 1);
    // The everyone entry is carried over as it is, unread count included.
    next.push_back(m_entries.front());
    QHash<QString, int> seen;
    for (const roomItem &item : rooms) {
        // Unnamed rooms and repeats in the server's list are dropped; the first of any repeats
        // wins.
        if (item.room.isEmpty() || seen.contains(item.room))
            continue;
        Entry e;
        const int old = rowOf(item.room);
        // A listed room keeps its joined flag and unread count; only the name and count come from
        // the server.
        if (old > 0)
            e = m_entries[old];
        e.room = item.room;
        e.members = item.members;
        seen.insert(item.room, next.size());
        next.push_back(e);
    }
    for (int row = 1; row < m_entries.size(); ++row) {
        const Entry &e = m_entries[row];
        // A room missing from the new list survives if it is joined or has unread messages.
        if ((e.joined || e.unread > 0) && !seen.contains(e.room))
            next.push_back(e);
    }
    // Sorting skips row 0 so everyone stays first; placeOf's binary search depends on this order.
    std::sort(next.begin() + 1, next.end(), [](const Entry &a, const Entry &b) { return a.room < b.room; });
    m_entries = std::move(next);
    reindex();
    endResetModel();
}

int RoomListModel::ensure(const QString &room)
{
    int row = rowOf(room);
    if (row >= 0)
        return row;
    // Inserted at its sorted place with default fields; reindex follows because every later row
    // has moved.
    row = placeOf(room);
    Entry e;
    e.room = room;
    insertAt(row, e);
    reindex();
    return row;
}

int RoomListModel::placeOf(const QString &room) const
{
    // The search starts at row 1, so the empty name of everyone never takes part.
    const auto place = std::lower_bound(m_entries.begin() + 1, m_entries.end(), room,
                                        [](const Entry &e, const QString &name) { return e.room < name; });
    return int(place - m_entries.begin());
}

void RoomListModel::insertAt(int row, const Entry &entry)
{
    beginInsertRows(QModelIndex(), row, row);
    m_entries.insert(row, entry);
    endInsertRows();
}

void RoomListModel::applyCounts(const QVector<roomItem> &rooms)
{
    // Rows are found by name while they move; the index is made once at the end.
    bool moved = false;
    for (const roomItem &item : rooms) {
        if (item.room.isEmpty())
            continue;
        // A negative count is read as 0.
        const int members = std::max(0, item.members);
        const int row = placeOf(item.room);
        // row may be one past the end when the name sorts after every entry.
        const bool listed = row < m_entries.size() && m_entries[row].room == item.room;
        if (!listed) {
            // A room that is not listed and is reported empty is not added.
            if (members == 0)
                continue;
            Entry e;
            e.room = item.room;
            e.members = members;
            insertAt(row, e);
            moved = true;
        } else if (members == 0 && !m_entries[row].joined && m_entries[row].unread == 0) {
            beginRemoveRows(QModelIndex(), row, row);
            m_entries.remove(row);
            endRemoveRows();
            moved = true;
        } else if (m_entries[row].members != members) {
            m_entries[row].members = members;
            changed(row);
        }
    }
    if (moved)
        reindex();
}

void RoomListModel::setMembers(const QString &room, int members)
{
    if (room.isEmpty())
        return;
    const int row = ensure(room);
    // ensure may first insert the row, with its own row signals, before this change is signalled.
    m_entries[row].members = members;
    changed(row);
}

void RoomListModel::setJoined(const QString &room, bool joined)
{
    if (room.isEmpty())
        return;
    const int row = ensure(room);
    m_entries[row].joined = joined;
    changed(row);
}

void RoomListModel::addUnread(const QString &room)
{
    // Unlike the setters, this accepts an empty name, which counts on the everyone entry at row 0.
    const int row = ensure(room);
    ++m_entries[row].unread;
    changed(row);
}

void RoomListModel::clearUnread(const QString &room)
{
    // A room that is not listed, or whose count is already zero, changes nothing and emits no
    // signal.
    const int row = rowOf(room);
    if (row < 0 || m_entries[row].unread == 0)
        return;
    m_entries[row].unread = 0;
    changed(row);
}

void RoomListModel::changed(int row)
{
    const QModelIndex i = index(row);
    emit dataChanged(i, i);
}

void RoomListModel::reindex()
{
    m_rows.clear();
    // Names are kept unique among the entries, so each key gets exactly one row.
    for (int row = 0; row < m_entries.size(); ++row)
        m_rows.insert(m_entries[row].room, row);
}
