#ifndef HISTORYROWS_H
#define HISTORYROWS_H

#include <vector>

#include <QString>
#include <QVector>

#include "chatrow.h"
#include "historyrecord.h"

// Kept records as a conversation shows them.
class HistoryRows
{
public:
    // Display rows for records in order, with their time rows; the first
    // always has one.
    static std::vector<ChatRow> rowsFor(const QVector<HistoryRecord> &records);
    // Why a kept own row shows the failed mark; empty for one sent, stored or waiting.
    static QString failureOf(HistoryRecord::State state);
};

#endif // HISTORYROWS_H
