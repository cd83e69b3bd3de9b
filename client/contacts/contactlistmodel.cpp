#include "contactlistmodel.h"

#include <algorithm>

ContactListModel::ContactListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ContactListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case UuidRole:
        return row.uuid;
    case NicknameRole:
        return row.nickname;
    case PictureRole:
        return row.picture;
    default:
        // No display text: the delegate paints the whole row.
        return QVariant();
    }
}

void ContactListModel::append(const QString &uuid, const QString &nickname, int picture)
{
    const quint64 seq = m_nextSeq++;
    m_queued.append(Row{uuid, nickname, seq, picture});
    if (picture != 0)
        m_index.insert(uuid, seq);
}

int ContactListModel::commit()
{
    const int n = m_queued.size();
    if (n == 0)
        return 0;
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + n - 1);
    m_rows += m_queued;
    m_queued.clear();
    endInsertRows();
    return n;
}

int ContactListModel::find(const QVector<Row> &rows, quint64 seq)
{
    auto it = std::lower_bound(rows.begin(), rows.end(), seq,
                               [](const Row &row, quint64 s) { return row.seq < s; });
    return it != rows.end() && it->seq == seq ? int(it - rows.begin()) : -1;
}

bool ContactListModel::setNickname(const QString &uuid, const QString &nickname)
{
    auto found = m_index.constFind(uuid);
    if (found == m_index.constEnd())
        return false;
    const int queued = find(m_queued, *found);
    if (queued >= 0) {
        m_queued[queued].nickname = nickname;
        return true;
    }
    const int row = find(m_rows, *found);
    m_rows[row].nickname = nickname;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {NicknameRole});
    return true;
}

bool ContactListModel::remove(const QString &uuid)
{
    auto found = m_index.find(uuid);
    if (found == m_index.end())
        return false;
    const quint64 seq = *found;
    m_index.erase(found);
    const int queued = find(m_queued, seq);
    if (queued >= 0) {
        m_queued.removeAt(queued);
        return true;
    }
    const int row = find(m_rows, seq);
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    return true;
}
