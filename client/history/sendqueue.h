#ifndef SENDQUEUE_H
#define SENDQUEUE_H

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "deliverytracker.h"
#include "historyrecord.h"

class HistoryStore;
class ServerConnection;

// Own texts typed while the client is offline. They are rows of the history
// store in state Waiting, so the queue outlives the program. After each join
// they go out oldest first, each with the id it was given when typed (a server
// that already has it only confirms it again), paced under the server's rate
// limit. A row leaves the queue with its acknowledgement; a connection lost
// before that sends it again after the next join.
class SendQueue : public QObject
{
    Q_OBJECT
public:
    // The server takes 20 chat requests a second in bursts of 60, the join and
    // room entries included; the queue stays well below, leaving room for them.
    static constexpr double kRate = 15;
    static constexpr int kBurst = 30;
    // Rows read from the store at a time.
    static constexpr int kPage = 256;

    explicit SendQueue(HistoryStore *store);

    // Sends through connection (null: nothing goes out).
    void setConnection(ServerConnection *connection);
    // Test setting: texts a second and the burst.
    void setPace(double rate, int burst);

    // Whether a text typed now must wait in the queue: offline, or older
    // queued texts have not gone out yet (order is kept).
    bool holdsBack() const;
    // Keeps an own text in the queue and returns its id in the history (0
    // when the store keeps nothing); row.request is set to the id it goes out with.
    qint64 add(HistoryRecord &row);
    // Reads the store afresh (it was opened or closed).
    void reload();

    // What a waiting row's mark says.
    static QString waitingNote();

signals:
    // A queued text got its final outcome and left the queue.
    void sigLeft(quint64 request, DeliveryTracker::Outcome outcome);

private:
    void start();
    void stop();
    void sendSome();
    void onSettled(quint64 request, DeliveryTracker::Outcome outcome);
    void leave(quint64 request, qint64 historyId, DeliveryTracker::Outcome outcome);
    bool keeps() const;

    HistoryStore *m_store; // the parent
    QPointer<ServerConnection> m_connection;
    double m_rate = kRate;
    int m_burst = kBurst;
    double m_tokens = 0;
    QElapsedTimer m_refilled;
    QTimer m_pause;
    // Sent on this connection, not acknowledged yet: request -> history id.
    QHash<quint64, qint64> m_sent;
    qint64 m_after = 0;      // history id of the last row sent on this connection
    QVector<HistoryRecord> m_page; // rows read after m_after's row, from m_pageAt on not sent yet
    int m_pageAt = 0;
    bool m_draining = false; // joined, and going through the queue
    bool m_caughtUp = true;  // nothing waits that was not sent on this connection
};

#endif // SENDQUEUE_H
