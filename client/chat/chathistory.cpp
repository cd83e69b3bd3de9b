/*
 * Keeps one conversation's rows in a HistoryStore under one peer key and reads them back a page at
 * a time, newest pages first. keepOwn and keepReceived build a record and append it through keep.
 * older hands back the page just before the oldest id seen so far and turns it into rows with
 * rowsFor. m_oldestId is shared by the appending and the paging, so rows kept during this run
 * never come back as older ones. setState updates a kept own row once its outcome is known.
 */
#include "chathistory.h"

#include <limits>

#include "historystore.h"

ChatHistory::ChatHistory(HistoryStore *store, const QString &peer, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_peer(peer)
{
}

void ChatHistory::setStore(HistoryStore *store)
{
    // A new store starts paging from scratch: nothing loaded yet, and nothing known to be
    // exhausted.
    m_store = store;
    m_oldestId = 0;
    m_reachedStart = false;
}

std::vector<ChatRow> ChatHistory::older()
{
    if (m_store == nullptr || m_reachedStart)
        return {};
    // An id of 0 means no page has been loaded and nothing has been kept in this run, so the first
    // page is the newest rows of all.
    const qint64 before = m_oldestId > 0 ? m_oldestId : std::numeric_limits<qint64>::max();
    const QVector<HistoryRecord> records = m_store->rowsBefore(m_peer, before, kPageRows);
    // A page shorter than kPageRows means the store has nothing older, so later calls return
    // nothing without asking it again.
    if (records.size() < kPageRows)
        m_reachedStart = true;
    if (records.isEmpty())
        return {};
    // The first record's id becomes the upper bound of the next page.
    m_oldestId = records.first().id;
    return rowsFor(records);
}

std::vector<ChatRow> ChatHistory::rowsFor(const QVector<HistoryRecord> &records)
{
    std::vector<ChatRow> rows;
    rows.reserve(size_t(records.size()) * 2);
    for (const HistoryRecord &r : records) {
        const QString stamp = QString::number(r.time);
        // A time row comes before the first record, and before any record more than kTimeRowGap
        // seconds after the previous row. The previous row's stamp is the record time it was
        // given.
        if (rows.empty() || r.time - rows.back().stamp.toLongLong() > kTimeRowGap) {
            ChatRow time;
            time.text = stamp;
            time.stamp = stamp;
            time.kind = QNChatMessage::User_Stamp;
            rows.push_back(std::move(time));
        }
        ChatRow row;
        row.text = QString::fromUtf8(r.text);
        row.stamp = stamp;
        row.historyId = r.id;
        if (r.direction == HistoryRecord::Own) {
            row.kind = QNChatMessage::User_Own;
            // An own row has a failure note unless its kept state is Sent; only then does it count
            // as delivered.
            row.failure = failureOf(r.state);
            row.delivered = row.failure.isEmpty();
        } else {
            row.kind = QNChatMessage::User_Peer;
            row.delivered = true;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QString ChatHistory::failureOf(HistoryRecord::State state)
{
    switch (state) {
    case HistoryRecord::Sent:
        return QString();
    case HistoryRecord::Sending:
        // The program ended before the outcome was known.
        return tr("程序在确认前退出，消息可能没有送达。点击重新发送。");
    case HistoryRecord::Failed:
        break;
    }
    return tr("消息没有送达。点击重新发送。");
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

qint64 ChatHistory::keepReceived(const QString &text, qint64 time, bool unread, bool waiting)
{
    HistoryRecord row;
    row.direction = HistoryRecord::Received;
    row.text = text.toUtf8();
    row.time = time;
    row.state = HistoryRecord::Sent;
    row.unread = unread;
    row.waiting = waiting;
    return keep(std::move(row));
}

qint64 ChatHistory::keep(HistoryRecord row)
{
    // Without a store nothing is kept, and 0 tells the caller the row has no history id.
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
    // An id of 0 comes from a row that was never kept, so there is nothing to update.
    if (m_store != nullptr && id > 0)
        m_store->setDeliveryState(id, state);
}
