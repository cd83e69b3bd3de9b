// What becomes of chat requests: confirmations, refusals, timeouts, a server
// that never confirms, and the connection ending before a confirmation.
#include <QtTest>

#include "deliverytracker.h"

using Outcome = DeliveryTracker::Outcome;
using Mode = DeliveryTracker::Mode;

// Registering the outcome list lets it be used as a test data column.
Q_DECLARE_METATYPE(QList<DeliveryTracker::Outcome>)

class TstDeliveryTracker : public QObject
{
    Q_OBJECT
private slots:
    void script_data();
    void script();
    void acksFromTheWire_data();
    void acksFromTheWire();
    void failuresAreExplained();
};

void TstDeliveryTracker::script_data()
{
    // Steps, separated by blanks:
    //   s      a request the connection took     x  one it refused
    //   aN:C   ack for the N-th request (1-based) reaching C users
    //   a?:C   ack for an id we never sent       w  wait until nothing is pending
    //   l      the connection ends                rN the N-th request sent again, same id
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<Outcome>>("outcomes");
    QTest::addColumn<Mode>("mode");

    // Each row gives the steps, the final outcome expected for each request in send order, and the
    // tracker's mode at the end.
    QTest::newRow("ack reaching one") << "s a1:1" << QList<Outcome>{Outcome::Delivered} << Mode::Confirming;
    QTest::newRow("ack reaching nobody") << "s a1:0" << QList<Outcome>{Outcome::Unreached} << Mode::Confirming;
    QTest::newRow("refused by the connection") << "x" << QList<Outcome>{Outcome::NotSent} << Mode::Unknown;
    // No ack arrives before the wait, so the row expects every request to end HandedOff, including
    // the one sent after the wait, and the mode to become NoConfirmations.
    QTest::newRow("server without acks") << "s s w s"
        << QList<Outcome>{Outcome::HandedOff, Outcome::HandedOff, Outcome::HandedOff}
        << Mode::NoConfirmations;
    // An ack for an id that was never sent must not count as evidence that the server confirms.
    QTest::newRow("stray ack proves nothing") << "s a?:1 w"
        << QList<Outcome>{Outcome::HandedOff} << Mode::NoConfirmations;
    // The loss must settle only the unacknowledged second request, as Lost, and return the mode to
    // Unknown.
    QTest::newRow("lost before ack") << "s s a1:1 l"
        << QList<Outcome>{Outcome::Delivered, Outcome::Lost} << Mode::Unknown;
    // Once an ack has been seen the server counts as confirming, so a request whose wait runs out
    // is expected to become Unconfirmed rather than HandedOff.
    QTest::newRow("confirming server misses one") << "s a1:2 s w"
        << QList<Outcome>{Outcome::Delivered, Outcome::Unconfirmed} << Mode::Confirming;
    QTest::newRow("late ack turns unconfirmed into delivered") << "s a1:1 s w a2:1"
        << QList<Outcome>{Outcome::Delivered, Outcome::Delivered} << Mode::Confirming;
    QTest::newRow("late ack reaching nobody") << "s a1:1 s w a2:0"
        << QList<Outcome>{Outcome::Delivered, Outcome::Unreached} << Mode::Confirming;
    // Even after the wait has ended without an ack, a later valid ack must settle the request as
    // Delivered and switch the mode to Confirming.
    QTest::newRow("late ack after the probe gave up") << "s w a1:1"
        << QList<Outcome>{Outcome::Delivered} << Mode::Confirming;
    // After connectionLost, the ack for request 2 must be ignored, so that request stays
    // Unconfirmed.
    QTest::newRow("ack of an ended connection is no ack") << "s a1:1 s w l a2:1"
        << QList<Outcome>{Outcome::Delivered, Outcome::Unconfirmed} << Mode::Unknown;
    QTest::newRow("sent again with the same id after a loss") << "s l r1 a1:1"
        << QList<Outcome>{Outcome::Delivered} << Mode::Confirming;
    QTest::newRow("sent again after the timeout, then both acks") << "s a1:1 s w r2 a2:1 a2:1"
        << QList<Outcome>{Outcome::Delivered, Outcome::Delivered} << Mode::Confirming;
    // Acks may arrive in any order. A count of 0 gives Unreached, and a positive count such as 4
    // gives Delivered.
    QTest::newRow("acks out of order") << "s s s a3:1 a1:0 a2:4"
        << QList<Outcome>{Outcome::Unreached, Outcome::Delivered, Outcome::Delivered} << Mode::Confirming;
    QTest::newRow("new connection probed anew") << "s w l s a2:1"
        << QList<Outcome>{Outcome::HandedOff, Outcome::Delivered} << Mode::Confirming;
    // The second ack for an already delivered id must be ignored; otherwise the settled-twice
    // check in the slot would fail.
    QTest::newRow("second ack for one id") << "s a1:1 a1:0"
        << QList<Outcome>{Outcome::Delivered} << Mode::Confirming;
}

void TstDeliveryTracker::script()
{
    QFETCH(QString, steps);
    QFETCH(QList<Outcome>, outcomes);
    QFETCH(Mode, mode);

    DeliveryTracker tracker;
    // Both timeouts are kept short so the w steps settle well within the QTRY timeout.
    tracker.setTimeouts(20, 20);
    QList<quint64> ids;
    QHash<quint64, Outcome> seen;
    // seen holds the latest outcome for each id, taken from handOver's return or from sigSettled,
    // and the final comparison reads it.
    connect(&tracker, &DeliveryTracker::sigSettled, this, [&](quint64 id, Outcome outcome) {
        // Only a request given up on may be settled again, by its late ack.
        const Outcome before = seen.value(id);
        QVERIFY2(before == Outcome::Pending || before == Outcome::Unconfirmed || before == Outcome::HandedOff,
                 "settled twice");
        seen[id] = outcome;
    });

    // Steps are split on single blanks, so a step string must not contain doubled spaces.
    for (const QString &step : steps.split(' ')) {
        if (step == "s" || step == "x") {
            const quint64 id = tracker.nextId();
            ids << id;
            // handOver returns the immediate outcome, for example NotSent for a refused x step,
            // and that value is recorded at once.
            seen[id] = tracker.handOver(id, step == "s");
        } else if (step.startsWith('a')) {
            const QStringList parts = step.mid(1).split(':');
            // a? uses an id far beyond any issued here. aN turns the 1-based index into the
            // decimal id text as it would arrive on the wire, so a1 becomes the first issued id.
            const QString id = parts[0] == "?" ? "987654321" : QString::number(ids.at(parts[0].toInt() - 1));
            tracker.onAck(id, parts[1].toInt());
        } else if (step == "w") {
            // w waits until every request has either settled or timed out.
            QTRY_COMPARE(tracker.pending(), 0);
        } else if (step == "l") {
            tracker.connectionLost();
        } else if (step.startsWith('r')) {
            const quint64 id = ids.at(step.mid(1).toInt() - 1);
            // A resend reuses the original id, and handOver's fresh outcome replaces the earlier
            // one.
            seen[id] = tracker.handOver(id, true);
        }
    }

    QList<Outcome> got;
    // Outcomes are read once per id in send order, so a resend adds no entry of its own.
    for (quint64 id : qAsConst(ids))
        got << seen.value(id);
    QCOMPARE(got, outcomes);
    QCOMPARE(tracker.mode(), mode);
}

void TstDeliveryTracker::acksFromTheWire_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("matches");

    QTest::newRow("our decimal id") << "1" << true;
    QTest::newRow("leading blank") << " 1" << false;
    QTest::newRow("not a number") << "one" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("negative") << "-1" << false;
}

void TstDeliveryTracker::acksFromTheWire()
{
    QFETCH(QString, id);
    QFETCH(bool, matches);

    DeliveryTracker tracker;
    // Handing over a fresh id with a successful send must leave exactly one request pending.
    QCOMPARE(tracker.handOver(tracker.nextId(), true), Outcome::Pending);
    tracker.onAck(id, 1);
    // Only an exact decimal id clears the request; a leading blank, words, empty text or a minus
    // sign leave it pending.
    QCOMPARE(tracker.pending(), matches ? 0 : 1);
}

void TstDeliveryTracker::failuresAreExplained()
{
    // Every failing outcome must have a non-empty explanation, while the non-failing outcomes
    // below must have none.
    for (Outcome o : {Outcome::NotSent, Outcome::Unreached, Outcome::Unconfirmed, Outcome::Lost}) {
        QVERIFY(DeliveryTracker::failed(o));
        QVERIFY(!DeliveryTracker::describe(o).isEmpty());
    }
    for (Outcome o : {Outcome::Pending, Outcome::Delivered, Outcome::HandedOff}) {
        QVERIFY(!DeliveryTracker::failed(o));
        QVERIFY(DeliveryTracker::describe(o).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TstDeliveryTracker)
#include "tst_deliverytracker.moc"
