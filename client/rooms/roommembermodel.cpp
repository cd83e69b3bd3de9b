/*
 * Holds the members of one group room as a flat list model in arrival order. m_rows maps each uuid
 * to its row in m_members, so add and remove find a member without a scan. setMembers replaces
 * everything, add inserts or refreshes, and remove drops rows and renumbers the ones after them.
 */
#include "roommembermodel.h"

RoomMemberModel::RoomMemberModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int RoomMemberModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_members.size();
}

QVariant RoomMemberModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_members.size())
        return QVariant();
    const clientItem &member = m_members[index.row()];
    // An account's owner is marked, as the contact list marks them.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return member.verified ? member.nickname + QString::fromUtf8(" ✔") : member.nickname;
    return QVariant();
}

void RoomMemberModel::setMembers(const QVector<clientItem> &members)
{
    // When the incoming list repeats a uuid, only its first entry is kept, because later ones are
    // skipped once the uuid is in m_rows.
    beginResetModel();
    m_members.clear();
    m_rows.clear();
    for (const clientItem &member : members) {
        if (m_rows.contains(member.uuid))
            continue;
        m_rows.insert(member.uuid, m_members.size());
        m_members.push_back(member);
    }
    endResetModel();
}

void RoomMemberModel::add(const QVector<clientItem> &members)
{
    for (const clientItem &member : members) {
        // A uuid that is already listed is overwritten in place and reported as changed, so a
        // repeated join never adds a second row.
        const int known = m_rows.value(member.uuid, -1);
        if (known >= 0) {
            m_members[known] = member;
            emit dataChanged(index(known), index(known));
            continue;
        }
        const int row = m_members.size();
        beginInsertRows(QModelIndex(), row, row);
        m_rows.insert(member.uuid, row);
        m_members.push_back(member);
        endInsertRows();
    }
}

void RoomMemberModel::remove(const QVector<clientItem> &members)
{
    for (const clientItem &member : members) {
        const int row = m_rows.value(member.uuid, -1);
        if (row < 0)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_members.remove(row);
        m_rows.remove(member.uuid);
        // Runs before endRemoveRows so the hash is right again by the time views react; removing
        // row 1 of four moves the members of rows 2 and 3 to rows 1 and 2.
        reindex(row);
        endRemoveRows();
    }
}

void RoomMemberModel::reindex(int from)
{
    for (int row = from; row < m_members.size(); ++row)
        m_rows[m_members[row].uuid] = row;
}
