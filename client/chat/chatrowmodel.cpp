#include "chatrowmodel.h"

ChatRowModel::ChatRowModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ChatRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const ChatRow &row = at(index.row());
    switch (role) {
    case Qt::AccessibleTextRole:
        return row.text;
    case Qt::SizeHintRole:
        return row.size.isValid() ? QVariant(row.size) : QVariant();
    case KindRole:
        return int(row.kind);
    case StampRole:
        return row.stamp;
    case DeliveredRole:
        return row.delivered;
    default:
        return QVariant();
    }
}

void ChatRowModel::append(ChatRow row)
{
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    if (row.kind == QNChatMessage::User_Own && !row.delivered)
        ++m_pending;
    m_rows.push_back(std::move(row));
    endInsertRows();
}

void ChatRowModel::setDelivered(int row)
{
    ChatRow &r = m_rows[size_t(row)];
    if (r.delivered)
        return;
    r.delivered = true;
    if (r.kind == QNChatMessage::User_Own)
        --m_pending;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {DeliveredRole});
}
