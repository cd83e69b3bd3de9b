/*
 * Ties one peer's conversation to a HistoryStore. Rows kept through keep or keepWaiting get their
 * id from the store, and older() pages backwards from m_oldestId through rowsBefore. The first id
 * kept or handed back in a run becomes the cursor, so paging never returns rows already shown.
 * setStore resets the cursor and the end mark, and every call does nothing while the store is null
 * or gone.
 */
#include "chathistory.h"

#include <limits>

#include "historystore.h"
#include "sendqueue.h"

ChatHistory::ChatHistory(HistoryStore *store, const QString &peer, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_peer(peer)
{
}

void ChatHistory::setStore(HistoryStore *store)
{
    m_store = store;
    m_oldestId = 0;
    m_reachedStart = false;
}

QVector<HistoryRecord> ChatHistory::older()
{
    if (m_store == nullptr || m_reachedStart)
        return {};
    // With no cursor yet, paging starts from the newest row. Example: 450 rows give 251–450, then
    // 51–250, then 1–50, and that short last page sets m_reachedStart.
    const qint64 before = m_oldestId > 0 ? m_oldestId : std::numeric_limits<qint64>::max();
    const QVector<HistoryRecord> records = m_store->rowsBefore(m_peer, before, kPageRows);
    if (records.size() < kPageRows)
        m_reachedStart = true;
    // rowsBefore returns rows in ascending order, so first() is the oldest one and becomes the
    // next bound.
    if (!records.isEmpty())
        m_oldestId = records.first().id;
    return records;
}

qint64 ChatHistory::keepOwn(const QString &text, qint64 time, HistoryRecord::State state)
{
    HistoryRecord row;
    row.direction = HistoryRecord::Own;
    row.text = text.toUtf8();
    row.time = time;
    row.state = state;
    return keep(std::move(row));
}

qint64 ChatHistory::keepReceived(const QString &text, qint64 time, bool unread, bool waiting,
                                 const QString &sender)
{
    HistoryRecord row;
    row.direction = HistoryRecord::Received;
    row.text = text.toUtf8();
    row.time = time;
    row.state = HistoryRecord::Sent;
    row.unread = unread;
    row.waiting = waiting;
    row.sender = sender;
    return keep(std::move(row));
}

SendQueue *ChatHistory::queue() const
{
    return m_store != nullptr ? m_store->queue() : nullptr;
}

qint64 ChatHistory::keepWaiting(const QString &text, qint64 time, HistoryRecord::Route route,
                                const QString &target, quint64 *request)
{
    *request = 0;
    // request was cleared first, so every early return leaves it at 0.
    if (m_store == nullptr)
        return 0;
    HistoryRecord row;
    row.peer = m_peer;
    row.text = text.toUtf8();
    row.time = time;
    row.route = route;
    row.target = target;
    const qint64 id = m_store->queue()->add(row);
    // An id of 0 from add means nothing was queued; request then stays 0.
    if (id == 0)
        return 0;
    *request = row.request;
    if (m_oldestId == 0)
        m_oldestId = id;
    return id;
}

qint64 ChatHistory::keep(HistoryRecord row)
{
    if (m_store == nullptr)
        return 0;
    row.peer = m_peer;
    const qint64 id = m_store->append(std::move(row));
    // Rows of this run are on screen already: never handed back as older ones.
    if (m_oldestId == 0)
        m_oldestId = id;
    return id;
}

void ChatHistory::setState(qint64 id, HistoryRecord::State state)
{
    // An id of 0 is what keep returns when nothing was kept, so it is skipped.
    if (m_store != nullptr && id > 0)
        m_store->setDeliveryState(id, state);
}
