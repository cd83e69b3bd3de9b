/*
 * Turns kept records into display rows. A time row goes before the first record and wherever
 * TimeRows::due says one is due. An own record's state sets its failure text and its waiting and
 * delivered flags.
 */
#include "historyrows.h"

#include "timerows.h"

std::vector<ChatRow> HistoryRows::rowsFor(const QVector<HistoryRecord> &records)
{
    std::vector<ChatRow> rows;
    // At most one time row per record, so twice the records is enough.
    rows.reserve(size_t(records.size()) * 2);
    for (const HistoryRecord &r : records) {
        if (rows.empty() || TimeRows::due(rows.back().stamp, r.time))
            rows.push_back(TimeRows::row(r.time));
        ChatRow row;
        row.text = QString::fromUtf8(r.text);
        row.stamp = QString::number(r.time);
        row.historyId = r.id;
        if (r.direction == HistoryRecord::Own) {
            row.kind = ChatRow::Own;
            row.failure = failureOf(r.state);
            row.waiting = r.state == HistoryRecord::Waiting;
            row.request = row.waiting ? r.request : 0;
            // Only a row neither failed nor waiting counts as delivered; a Sending record gets
            // failure text, so it is not delivered.
            row.delivered = row.failure.isEmpty() && !row.waiting;
            row.stored = r.state == HistoryRecord::Stored;
        } else {
            row.kind = ChatRow::Peer;
            row.delivered = true;
            row.sender = r.sender;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QString HistoryRows::failureOf(HistoryRecord::State state)
{
    switch (state) {
    case HistoryRecord::Sent:
    case HistoryRecord::Stored:
    case HistoryRecord::Waiting:
        return QString();
    case HistoryRecord::Sending:
        // The program ended before the outcome was known.
        return QStringLiteral("程序在确认前退出，消息可能没有送达。点击重新发送。");
    case HistoryRecord::Failed:
        // Failed, like any value outside the enum, falls through to the general text below.
        break;
    }
    return QStringLiteral("消息没有送达。点击重新发送。");
}
