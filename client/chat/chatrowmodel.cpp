/*
 * Holds a conversation's rows in a vector, with two mirror hashes linking own rows to the request
 * ids they await and a count of own rows still sending. append and prepend insert rows inside
 * begin/end notifications and register waiting rows' requests. prepend may first drop leading
 * rows, then shifts every stored row index so the hashes still point at the same rows. The setters
 * move an own row between sending, failed, delivered, confirmed and stored, adjust the count by
 * the row's sending() state, and announce each change through changed().
 */
#include "chatrowmodel.h"

#include <iterator>

#include "timerows.h"

ChatRowModel::ChatRowModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ChatRowModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows: the list is flat.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const ChatRow &row = at(index.row());
    switch (role) {
    case Qt::AccessibleTextRole:
        // A time row reads as it is painted.
        return row.kind == ChatRow::Time ? TimeRows::label(row.stamp.toLongLong()) : row.text;
    case KindRole:
        return int(row.kind);
    case StampRole:
        return row.stamp;
    case DeliveredRole:
        return row.delivered;
    case FailureRole:
        return row.failure;
    case ConfirmedRole:
        return row.confirmed;
    case StoredRole:
        return row.stored;
    case WaitingRole:
        return row.waiting;
    default:
        return QVariant();
    }
}

void ChatRowModel::append(ChatRow row)
{
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    if (row.sending())
        ++m_pending;
    // Read before the move below leaves `row` moved-from; zero means there is no request to
    // register.
    const quint64 queued = row.waiting ? row.request : 0;
    m_rows.push_back(std::move(row));
    if (queued != 0)
        setRequest(at, queued);
    endInsertRows();
}

void ChatRowModel::prepend(std::vector<ChatRow> rows, int dropFirst)
{
    // Out-of-range counts are clamped: dropping 10 of 4 rows drops all 4, and a negative count
    // drops none.
    dropFirst = qBound(0, dropFirst, rowCount());
    if (dropFirst > 0) {
        beginRemoveRows(QModelIndex(), 0, dropFirst - 1);
        for (int i = 0; i < dropFirst; ++i) {
            const ChatRow &r = m_rows[size_t(i)];
            if (r.sending())
                --m_pending;
            // Each dropped row's request leaves both hashes before indexes shift, so no entry is
            // shifted to a negative row.
            m_byRequest.remove(m_requestOf.take(i));
        }
        m_rows.erase(m_rows.begin(), m_rows.begin() + dropFirst);
        shiftRequests(-dropFirst);
        endRemoveRows();
    }
    if (rows.empty())
        return;
    const int count = int(rows.size());
    beginInsertRows(QModelIndex(), 0, count - 1);
    for (const ChatRow &r : rows) {
        if (r.sending())
            ++m_pending;
    }
    m_rows.insert(m_rows.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    // Existing entries move down by count before the new rows' requests are registered at rows 0
    // to count - 1; the other order would shift those too.
    shiftRequests(count);
    // Kept rows still in the send queue settle when their acknowledgement comes.
    for (int i = 0; i < count; ++i) {
        const ChatRow &r = m_rows[size_t(i)];
        if (r.waiting && r.request != 0)
            setRequest(i, r.request);
    }
    endInsertRows();
}

void ChatRowModel::shiftRequests(int delta)
{
    // Rebuilt into fresh hashes, because moving keys in place could overwrite an entry not yet
    // moved, as when row 3 shifts onto row 5.
    QHash<quint64, int> byRequest;
    QHash<int, quint64> requestOf;
    for (auto i = m_byRequest.cbegin(); i != m_byRequest.cend(); ++i) {
        byRequest.insert(i.key(), i.value() + delta);
        requestOf.insert(i.value() + delta, i.key());
    }
    m_byRequest.swap(byRequest);
    m_requestOf.swap(requestOf);
}

void ChatRowModel::setDelivered(int row, bool confirmed)
{
    ChatRow &r = m_rows[size_t(row)];
    if (r.kind != ChatRow::Own) {
        r.delivered = true;
        return;
    }
    // Confirmed and stored are final. A confirmation may still upgrade an unconfirmed delivery,
    // but a second unconfirmed one changes nothing and emits nothing.
    if (r.confirmed || r.stored || (r.delivered && !confirmed))
        return;
    // Checked while the old flags still stand, so the count follows the row's state before this
    // call.
    if (r.sending())
        --m_pending;
    // A late confirmation clears a failure that only meant "not confirmed in time".
    r.failure.clear();
    r.delivered = true;
    r.confirmed = confirmed;
    // Until confirmed, a late confirmation may still come for the request.
    if (confirmed)
        m_byRequest.remove(m_requestOf.take(row));
    changed(row);
}

void ChatRowModel::setRequest(int row, quint64 id)
{
    // The row's former request stops resolving; value() gives 0 for a row without one.
    m_byRequest.remove(m_requestOf.value(row));
    m_requestOf.insert(row, id);
    m_byRequest.insert(id, row);
}

void ChatRowModel::setFailed(int row, const QString &why)
{
    ChatRow &r = m_rows[size_t(row)];
    // A delivered row no longer fails, and the same reason twice changes neither the count nor the
    // view.
    if (r.kind != ChatRow::Own || r.delivered || r.failure == why)
        return;
    if (r.sending())
        --m_pending;
    r.failure = why;
    changed(row);
}

void ChatRowModel::setStored(int row)
{
    ChatRow &r = m_rows[size_t(row)];
    if (r.kind != ChatRow::Own || r.confirmed || r.stored)
        return;
    if (r.sending())
        --m_pending;
    r.failure.clear();
    r.delivered = true;
    r.stored = true;
    // No confirmation is awaited any more, so the request is forgotten.
    m_byRequest.remove(m_requestOf.take(row));
    changed(row);
}

void ChatRowModel::leaveQueue(int row)
{
    ChatRow &r = m_rows[size_t(row)];
    if (!r.waiting)
        return;
    r.waiting = false;
    // The field is cleared but the hashes keep the request, so rowOfRequest still finds the row
    // when its outcome arrives.
    r.request = 0;
    // Read after waiting is cleared, so the row counts by its state once out of the queue.
    if (r.sending())
        ++m_pending;
    changed(row);
}

void ChatRowModel::setSendingAgain(int row)
{
    ChatRow &r = m_rows[size_t(row)];
    if (r.failure.isEmpty())
        return;
    r.failure.clear();
    ++m_pending;
    changed(row);
}

void ChatRowModel::changed(int row)
{
    const QModelIndex i = index(row);
    // Only the status roles are named; setHistoryId, which changes no role shown here, emits
    // nothing.
    emit dataChanged(i, i, {DeliveredRole, FailureRole, ConfirmedRole, StoredRole, WaitingRole});
}
