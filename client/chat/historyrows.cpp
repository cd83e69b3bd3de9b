#include "historyrows.h"

#include "timerows.h"

std::vector<ChatRow> HistoryRows::rowsFor(const QVector<HistoryRecord> &records)
{
    std::vector<ChatRow> rows;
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
            row.delivered = row.failure.isEmpty();
        } else {
            row.kind = ChatRow::Peer;
            row.delivered = true;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QString HistoryRows::failureOf(HistoryRecord::State state)
{
    switch (state) {
    case HistoryRecord::Sent:
        return QString();
    case HistoryRecord::Sending:
        // The program ended before the outcome was known.
        return QStringLiteral("程序在确认前退出，消息可能没有送达。点击重新发送。");
    case HistoryRecord::Failed:
        break;
    }
    return QStringLiteral("消息没有送达。点击重新发送。");
}
