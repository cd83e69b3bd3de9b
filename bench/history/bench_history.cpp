// Measures the chat history store: rows per second during a burst, and the
// time to load a window's last 200 rows over a long history, each against the
// same work done with one transaction per row in the same run.
//   build/bin/bench_history [rows-in-burst] [rows-in-history]
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "historyrecord.h"
#include "historystore.h"

namespace {
const int kWindow = 200;
const int kPeers = 50;

// Builds row i the same way on every call: peers cycle over kPeers, so i = 57 gives "peer7"; rows
// with i % 3 non-zero are Received and every third row is Own; the time grows by one second per
// row.
HistoryRecord rowNumber(int i)
{
    HistoryRecord r;
    r.peer = QStringLiteral("peer%1").arg(i % kPeers);
    r.direction = i % 3 ? HistoryRecord::Received : HistoryRecord::Own;
    r.text = "a chat line of ordinary length, number " + QByteArray::number(i);
    r.time = 1700000000 + i;
    r.state = HistoryRecord::Sent;
    return r;
}

double seconds(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e9;
}

// One untimed call warms up first, then the median of `repeats` timings is returned; with 21 runs
// that is index 10 of the sorted list.
double medianMs(int repeats, const std::function<void()> &run)
{
    run();
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r)
        times.push_back(seconds(run) * 1e3);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Writes rows into a fresh file; perRow commits after every row.
double burstRowsPerSecond(const QString &folder, int rows, bool perRow)
{
    HistoryStore store;
    store.open(QStringLiteral("me"), QStringLiteral("bench:1"), folder);
    // The final flush commits whatever the batched run still holds, so its last commit is inside
    // the timing.
    const double s = seconds([&] {
        for (int i = 0; i < rows; ++i) {
            store.append(rowNumber(i));
            if (perRow)
                store.flush();
        }
        store.flush();
    });
    // The transaction count printed here is what separates the two runs.
    std::printf("  %-28s %8d rows in %d transactions, %.3f s\n",
                perRow ? "one transaction per row:" : "batched:", rows, store.transactionCount(), s);
    return rows / s;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int burst = argc > 1 ? qMax(1, atoi(argv[1])) : 10000;
    // History is never below kPeers * kWindow = 10000 rows, so each of the 50 peers has at least
    // 200 rows and a full window.
    const int history = argc > 2 ? qMax(kPeers * kWindow, atoi(argv[2])) : 100000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    std::printf("burst of %d rows\n", burst);
    const double batched = burstRowsPerSecond(dir.filePath("batched"), burst, false);
    const double perRow = burstRowsPerSecond(dir.filePath("per-row"), burst, true);
    std::printf("  batched %.0f rows/s, one transaction per row %.0f rows/s, ratio %.1fx\n\n",
                batched, perRow, batched / perRow);

    const QString folder = dir.filePath("long");
    {
        HistoryStore store;
        store.open(QStringLiteral("me"), QStringLiteral("bench:1"), folder);
        for (int i = 0; i < history; ++i)
            store.append(rowNumber(i));
    }
    HistoryStore store;
    const double openMs = seconds([&] {
        store.open(QStringLiteral("me"), QStringLiteral("bench:1"), folder);
    }) * 1e3;
    std::printf("history of %d rows over %d peers (store opened in %.1f ms)\n", history, kPeers,
                openMs);

    const QString peer = QStringLiteral("peer7");
    QVector<HistoryRecord> window;
    // The window's ids are kept so the per-row comparison reads exactly the same rows.
    const double pagedMs = medianMs(21, [&] { window = store.lastRows(peer, kWindow); });
    QVector<qint64> ids;
    for (const HistoryRecord &r : window)
        ids << r.id;

    // The same rows, each read in a transaction of its own, on the store's connection.
    double perRowMs = 0;
    store.withConnection([&](QSqlDatabase db) {
        // The query is prepared once per timed run; each id is bound, executed and stepped inside
        // its own transaction.
        perRowMs = medianMs(21, [&] {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT id, peer, direction, body, time, state, unread, waiting"
                                     " FROM messages WHERE id = ?"));
            for (qint64 id : ids) {
                db.transaction();
                q.addBindValue(id);
                q.exec();
                q.next();
                db.commit();
            }
        });
    });
    std::printf("  last %d rows of one peer: %.3f ms; one transaction per row: %.3f ms; ratio %.1fx\n",
                int(window.size()), pagedMs, perRowMs, perRowMs / pagedMs);
    // The exit status is 1 when fewer than 200 rows came back for the peer.
    return window.size() == kWindow ? 0 : 1;
}
