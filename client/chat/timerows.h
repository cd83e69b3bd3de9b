#ifndef TIMEROWS_H
#define TIMEROWS_H

#include <QString>
#include <QtGlobal>

#include "chatrow.h"

// The one rule for time rows: a conversation shows one before its first
// message and before every message that comes more than kGapSeconds after
// the row before it. What a time row holds is made here too.
class TimeRows
{
public:
    static constexpr qint64 kGapSeconds = 60;

    // Whether a message at `time` needs a time row after a row stamped `last`.
    static bool due(qint64 last, qint64 time) { return time - last > kGapSeconds; }
    static bool due(const QString &lastStamp, qint64 time) { return due(lastStamp.toLongLong(), time); }

    // The time row for a message at `time` (seconds since the epoch).
    static ChatRow row(qint64 time);
};

#endif // TIMEROWS_H
