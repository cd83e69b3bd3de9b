#ifndef TIMEROWS_H
#define TIMEROWS_H

#include <functional>

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include "chatrow.h"

// The one rule for time rows: a conversation shows one before its first
// message, before every message that comes more than kGapSeconds after the
// row before it, and before the first message of a new day. What a time row
// holds and what it reads are made here too.
class TimeRows
{
public:
    static constexpr qint64 kGapSeconds = 60;

    // Whether a message at `time` needs a time row after a row stamped `last`
    // (both seconds since the epoch). A clock that went back adds none.
    static bool due(qint64 last, qint64 time);
    static bool due(const QString &lastStamp, qint64 time) { return due(lastStamp.toLongLong(), time); }

    // The time row for a message at `time` (seconds since the epoch).
    static ChatRow row(qint64 time);

    // What a time row for `time` reads, in local time, against `now`: the
    // clock today, "昨天" and the clock yesterday, the date without the
    // year within this year, the full date before.
    static QString label(qint64 time, const QDateTime &now);
    static QString label(qint64 time) { return label(time, now()); }

    static QDateTime now();
    // Replaces the clock that now() reads; an empty one restores the system's (test hook).
    static void setClock(std::function<QDateTime()> clock);
};

#endif // TIMEROWS_H
