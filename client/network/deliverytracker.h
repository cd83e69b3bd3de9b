#ifndef DELIVERYTRACKER_H
#define DELIVERYTRACKER_H

#include <algorithm>
#include <deque>

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QTimer>

// What became of our chat requests. Every request carries an id; a server
// that confirms answers with an "ack" naming it and how many users it reached.
// A server that has confirmed nothing within the probe period while the
// connection stayed up is taken as one that never confirms, and for the rest
// of that connection a request counts as done once the connection took it.
class DeliveryTracker : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Pending,      // waiting for the server's confirmation
        Delivered,    // confirmed, reached at least one user
        HandedOff,    // taken by a connection whose server does not confirm
        NotSent,      // the connection did not take it (none, or full)
        Unreached,    // confirmed, but it reached nobody
        Unconfirmed,  // no confirmation within the timeout
        Lost,         // the connection ended before the confirmation
        Stored,       // confirmed: nobody online, the server keeps it for the addressee
    };
    Q_ENUM(Outcome)

    enum class Mode { Unknown, Confirming, NoConfirmations };
    Q_ENUM(Mode)

    static constexpr int kProbeMs = 5000;
    static constexpr int kAckTimeoutMs = 15000;
    // Requests given up on (timed out, or taken as unconfirmed) whose late
    // confirmation still counts, newest first.
    static constexpr int kLateKept = 1024;

    explicit DeliveryTracker(QObject *parent = nullptr);

    // A fresh id for the next request.
    quint64 nextId();
    // The id nextId() will give.
    quint64 peekId() const { return m_lastId + 1; }
    // Ids up to id are taken (kept requests of an earlier run); nextId() gives later ones.
    void reserveUpTo(quint64 id) { m_lastId = std::max(m_lastId, id); }
    // The request with this id (new, or one sent again) was given to the connection (accepted) or not;
    // returns its outcome so far (Pending, HandedOff or NotSent).
    Outcome handOver(quint64 id, bool accepted);

    Mode mode() const { return m_mode; }
    int pending() const { return m_pending.size(); }

    // Test settings: how long to wait before deciding the server does not
    // confirm, and for the confirmation of a confirming server.
    void setTimeouts(int probeMs, int ackTimeoutMs);

    // A user-facing explanation of a failed outcome, plain text.
    static QString describe(Outcome outcome);
    static bool failed(Outcome outcome);
    // What a stored text's mark says.
    static QString storedNote();

public slots:
    void onAck(const QString &id, int count, bool stored = false);
    // The connection ended: what waits is lost; the next one is probed anew.
    void connectionLost();

signals:
    // A pending request got its final outcome.
    void sigSettled(quint64 id, DeliveryTracker::Outcome outcome);

private:
    void expire();
    void keepForLateAck(quint64 id);
    void arm();
    void settle(quint64 id, Outcome outcome);
    int timeoutMs() const;

    struct Waiting
    {
        quint64 id;
        qint64 sentMs;
    };

    Mode m_mode = Mode::Unknown;
    quint64 m_lastId = 0;
    int m_probeMs = kProbeMs;
    int m_ackTimeoutMs = kAckTimeoutMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QHash<quint64, qint64> m_pending;  // id -> when it was sent
    // In sending order, so the oldest is in front; settled ones are skipped.
    std::deque<Waiting> m_order;
    QSet<quint64> m_late;
    std::deque<quint64> m_lateOrder; // oldest in front

};

#endif // DELIVERYTRACKER_H
