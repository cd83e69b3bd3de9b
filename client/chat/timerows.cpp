#include "timerows.h"

constexpr qint64 TimeRows::kGapSeconds;

namespace {
std::function<QDateTime()> &testClock()
{
    static std::function<QDateTime()> c;
    return c;
}

QDate localDay(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).date();
}
} // namespace

bool TimeRows::due(qint64 last, qint64 time)
{
    if (time <= last)
        return false;
    // A short gap across midnight still needs the new day's date above it.
    return time - last > kGapSeconds || localDay(time) != localDay(last);
}

ChatRow TimeRows::row(qint64 time)
{
    ChatRow row;
    row.stamp = QString::number(time);
    // The painter makes the label from the stamp, so it follows the day.
    row.text = row.stamp;
    row.kind = ChatRow::Time;
    return row;
}

QString TimeRows::label(qint64 time, const QDateTime &now)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(time);
    const QDate day = at.date();
    const QDate today = now.toLocalTime().date();
    const QString clockText = at.toString("hh:mm");
    if (day == today)
        return clockText;
    if (day == today.addDays(-1))
        return QString::fromUtf8("昨天 ") + clockText;
    if (day.year() == today.year())
        return at.toString(QString::fromUtf8("M月d日 hh:mm"));
    return at.toString(QString::fromUtf8("yyyy年M月d日 hh:mm"));
}

QDateTime TimeRows::now()
{
    return testClock() ? testClock()() : QDateTime::currentDateTime();
}

void TimeRows::setClock(std::function<QDateTime()> c)
{
    testClock() = std::move(c);
}
