#include "contactlistmodel.h"

namespace {
// Dead slots are dropped once they outnumber the live ones (and this many).
constexpr int kCompactAfter = 1024;
} // namespace

ContactListModel::ContactListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_tree.resize(1);
}

int ContactListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return QVariant();
    const Slot &slot = m_slots.at(slotOfRow(index.row()));
    switch (role) {
    case UuidRole:
        return slot.uuid;
    case NicknameRole:
        return slot.nickname;
    case PictureRole:
        return slot.picture;
    case UnreadRole:
        return slot.unread;
    case VerifiedRole:
        return slot.verified;
    default:
        // No display text: the delegate paints the whole row.
        return QVariant();
    }
}

void ContactListModel::append(const QString &uuid, const QString &nickname, int picture, bool verified)
{
    if (picture != 0)
        m_index.insert(uuid, m_slots.size());
    m_slots.append(Slot{uuid, nickname, picture, true, 0, verified});
}

int ContactListModel::commit()
{
    int queued = 0;
    for (int s = m_shown; s < m_slots.size(); ++s)
        queued += passes(m_slots.at(s)) ? 1 : 0;
    if (m_slots.size() >= m_tree.size())
        rebuild(false);
    if (queued == 0) {
        m_shown = m_slots.size();
        return 0;
    }
    beginInsertRows(QModelIndex(), m_rows, m_rows + queued - 1);
    for (int s = m_shown; s < m_slots.size(); ++s) {
        if (passes(m_slots.at(s)))
            treeAdd(s, 1);
    }
    m_shown = m_slots.size();
    m_rows += queued;
    endInsertRows();
    return queued;
}

bool ContactListModel::setNickname(const QString &uuid, const QString &nickname, bool verified)
{
    auto found = m_index.constFind(uuid);
    if (found == m_index.constEnd())
        return false;
    const int slot = *found;
    const bool wasShown = passes(m_slots.at(slot));
    m_slots[slot].nickname = nickname;
    m_slots[slot].verified = verified;
    if (slot < m_shown)
        rowChanged(slot, wasShown, NicknameRole);
    return true;
}

int ContactListModel::picture(const QString &uuid) const
{
    auto found = m_index.constFind(uuid);
    return found == m_index.constEnd() ? 0 : m_slots.at(*found).picture;
}

bool ContactListModel::setUnread(const QString &uuid, int count)
{
    auto found = m_index.constFind(uuid);
    if (found == m_index.constEnd())
        return false;
    const int slot = *found;
    if (m_slots.at(slot).unread == count)
        return true;
    m_slots[slot].unread = count;
    if (slot < m_shown)
        rowChanged(slot, passes(m_slots.at(slot)), UnreadRole);
    return true;
}

// A renamed row may enter or leave the filter's choice.
void ContactListModel::rowChanged(int slot, bool wasShown, int role)
{
    const bool shown = passes(m_slots.at(slot));
    const int row = rowOfSlot(slot);
    if (wasShown && shown) {
        const QModelIndex at = index(row);
        emit dataChanged(at, at, {role});
    } else if (wasShown) {
        beginRemoveRows(QModelIndex(), row, row);
        treeAdd(slot, -1);
        --m_rows;
        endRemoveRows();
    } else if (shown) {
        beginInsertRows(QModelIndex(), row, row);
        treeAdd(slot, 1);
        ++m_rows;
        endInsertRows();
    }
}

void ContactListModel::setFilter(const QString &text)
{
    if (text == m_filter)
        return;
    // Rows change places but stay the same records: selection, hover and
    // row widgets follow their slot instead of being dropped by a reset.
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QVector<int> heldSlots;
    heldSlots.reserve(before.size());
    for (const QModelIndex &at : before)
        heldSlots.append(at.isValid() && at.row() < m_rows ? slotOfRow(at.row()) : -1);
    m_filter = text;
    rebuild(false);
    QModelIndexList after;
    after.reserve(before.size());
    for (int slot : qAsConst(heldSlots)) {
        const bool shown = slot >= 0 && passes(m_slots.at(slot));
        after.append(shown ? index(rowOfSlot(slot)) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

bool ContactListModel::passes(const Slot &slot) const
{
    if (!slot.alive)
        return false;
    return slot.picture == 0 || m_filter.isEmpty() || slot.nickname.contains(m_filter, Qt::CaseInsensitive);
}

bool ContactListModel::remove(const QString &uuid)
{
    auto found = m_index.find(uuid);
    if (found == m_index.end())
        return false;
    const int slot = *found;
    m_index.erase(found);
    if (slot < m_shown && passes(m_slots.at(slot))) {
        const int row = rowOfSlot(slot);
        beginRemoveRows(QModelIndex(), row, row);
        treeAdd(slot, -1);
        --m_rows;
        m_slots[slot] = Slot{QString(), QString(), 0, false, 0};
        endRemoveRows();
    } else {
        m_slots[slot] = Slot{QString(), QString(), 0, false, 0};
    }
    if (++m_dead > kCompactAfter && m_dead > m_slots.size() - m_dead)
        rebuild(true);
    return true;
}

void ContactListModel::treeAdd(int slot, int delta)
{
    for (int i = slot + 1; i < m_tree.size(); i += i & -i)
        m_tree[i] += delta;
}

int ContactListModel::rowOfSlot(int slot) const
{
    int count = 0;
    for (int i = slot; i > 0; i -= i & -i)
        count += m_tree.at(i);
    return count;
}

int ContactListModel::slotOfRow(int row) const
{
    // The slot holding the (row + 1)-th live shown slot.
    int pos = 0;
    int left = row + 1;
    int step = 1;
    while (step * 2 < m_tree.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step < m_tree.size() && m_tree.at(pos + step) < left) {
            pos += step;
            left -= m_tree.at(pos);
        }
    }
    return pos;  // 1-based tree position pos + 1 is slot pos
}

// Rows are numbered the same before and after: only slots change, so the
// view is told nothing.
void ContactListModel::rebuild(bool dropDead)
{
    if (dropDead) {
        QVector<Slot> kept;
        kept.reserve(m_slots.size() - m_dead);
        int shown = 0;
        for (int s = 0; s < m_slots.size(); ++s) {
            if (!m_slots.at(s).alive)
                continue;
            if (s < m_shown)
                ++shown;
            if (m_slots.at(s).picture != 0)
                m_index[m_slots.at(s).uuid] = kept.size();
            kept.append(m_slots.at(s));
        }
        m_slots.swap(kept);
        m_shown = shown;
        m_dead = 0;
    }
    // Room for twice the slots, so appends rebuild O(log n) times in all.
    m_tree.fill(0, 2 * m_slots.size() + 2);
    m_rows = 0;
    for (int s = 0; s < m_shown; ++s) {
        const int shown = passes(m_slots.at(s)) ? 1 : 0;
        m_tree[s + 1] += shown;
        m_rows += shown;
    }
    for (int i = 1; i < m_tree.size(); ++i) {
        const int parent = i + (i & -i);
        if (parent < m_tree.size())
            m_tree[parent] += m_tree.at(i);
    }
}
