#include "timerows.h"

constexpr qint64 TimeRows::kGapSeconds;

ChatRow TimeRows::row(qint64 time)
{
    ChatRow row;
    row.stamp = QString::number(time);
    // The painter formats the time from the text.
    row.text = row.stamp;
    row.kind = ChatRow::Time;
    return row;
}
