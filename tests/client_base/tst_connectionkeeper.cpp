// The reconnection state machine with a scripted connector: pauses, state
// changes, stale close reports, stopping, and a connection that ends before
// its attempt reports back. The test against a real server is in client_app.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QtTest>

#include "connectionkeeper.h"

using State = ConnectionKeeper::State;

// Q_DECLARE_METATYPE lets these list types be used as test data columns and read back with QFETCH.
Q_DECLARE_METATYPE(QList<int>)
Q_DECLARE_METATYPE(QList<ConnectionKeeper::State>)

namespace {
// Answers attempts from a script (a descriptor, or 0 for a failure) and can
// hold an attempt until released, like a slow network.
class ScriptedConnector
{
public:
    // Answers are taken from the front, one per attempt; once the list is empty, every further
    // attempt gets 0, which the script treats as a failure.
    explicit ScriptedConnector(QList<int> answers)
        : m_answers(std::move(answers))
    {
    }

    ConnectionKeeper::Connector connector()
    {
        // The lambda captures this, so the ScriptedConnector must outlive the keeper that calls
        // it. The mutex guards the counter and the list because calls() and release() run on the
        // test thread while an attempt may be waiting.
        return [this](std::string, int) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The call is counted before the wait, so calls() already reports an attempt that is
            // still held; connectionMadeAfterStopIsClosed relies on this.
            ++m_calls;
            // While m_holding is true the attempt blocks here until release() clears the flag and
            // notifies.
            m_release.wait(lock, [this] { return !m_holding; });
            return m_answers.isEmpty() ? 0 : m_answers.takeFirst();
        };
    }

    // hold() takes no lock; it is called before the keeper can start any attempt.
    void hold() { m_holding = true; }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        m_release.notify_all();
    }
    int calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_release;
    QList<int> m_answers;
    bool m_holding = false;
    int m_calls = 0;
};

// Pauses of 1 to 4 periods with a jitter source fixed at 0.0 keep the retry schedule short and the
// same on every run.
Backoff quick()
{
    return Backoff(Backoff::Period(1), Backoff::Period(4), [] { return 0.0; });
}
} // namespace

class TstConnectionKeeper : public QObject
{
    Q_OBJECT
private slots:
    void reconnects_data();
    void reconnects();
    void staleCloseIsIgnored();
    void stoppedKeeperNeverTries();
    void connectionMadeAfterStopIsClosed();
    void connectionEndingBeforeItsResultIsNoSuccess();
};

void TstConnectionKeeper::reconnects_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QList<State>>("states");

    // Each sequence starts with the Offline caused by connectionEnded(5). With the answers {0, -1,
    // 9}, the two failures each add a Retrying, Offline pair before the final Retrying, Online.
    QTest::newRow("first attempt succeeds") << QList<int>{7} << QList<State>{State::Offline, State::Retrying, State::Online};
    QTest::newRow("two failures first")
        << QList<int>{0, -1, 9}
        << QList<State>{State::Offline, State::Retrying, State::Offline, State::Retrying, State::Offline,
                        State::Retrying, State::Online};
}

void TstConnectionKeeper::reconnects()
{
    QFETCH(QList<int>, answers);
    QFETCH(QList<State>, states);

    ScriptedConnector script(answers);
    ConnectionKeeper keeper("host", 1, script.connector());
    keeper.setBackoff(quick());
    // The keeper goes online on descriptor 5 before the spies are attached, so this transition is
    // not recorded in changes.
    keeper.setOnline(5);
    QSignalSpy changes(&keeper, &ConnectionKeeper::stateChanged);
    QSignalSpy back(&keeper, &ConnectionKeeper::reconnected);

    keeper.connectionEnded(5);
    QCOMPARE(keeper.state(), State::Offline);
    // QTRY_COMPARE keeps the event loop running until the count matches or it times out, which
    // gives the backoff timer and the attempts time to run.
    QTRY_COMPARE(back.count(), 1);
    QCOMPARE(back.at(0).at(0).toInt(), answers.last());
    QCOMPARE(keeper.fd(), answers.last());
    QList<State> got;
    for (const QList<QVariant> &change : changes)
        got << change.at(0).value<State>();
    QCOMPARE(got, states);
    // There is one connector call per scripted answer, because the keeper makes no further attempt
    // after the first success.
    QCOMPARE(script.calls(), answers.size());
}

void TstConnectionKeeper::staleCloseIsIgnored()
{
    ScriptedConnector script({});
    ConnectionKeeper keeper("host", 1, script.connector());
    keeper.setOnline(5);
    // Descriptor 4 is not the current one, so its close report must change nothing.
    keeper.connectionEnded(4);
    QCOMPARE(keeper.state(), State::Online);
    QCOMPARE(keeper.fd(), 5);
}

void TstConnectionKeeper::stoppedKeeperNeverTries()
{
    ScriptedConnector script({7});
    ConnectionKeeper keeper("host", 1, script.connector());
    keeper.setBackoff(quick());
    keeper.setOnline(5);
    keeper.connectionEnded(5);
    keeper.stop();
    // Several times the pause: an attempt would have started by now.
    QTest::qWait(50);
    QCOMPARE(script.calls(), 0);
    QCOMPARE(keeper.state(), State::Offline);
}

void TstConnectionKeeper::connectionMadeAfterStopIsClosed()
{
    ScriptedConnector script({8});
    // Holding keeps the attempt blocked inside the connector, so stop() can be called while that
    // attempt is in flight.
    script.hold();
    std::atomic<int> closed{0};
    ConnectionKeeper keeper("host", 1, script.connector());
    // closed is atomic so that the read below is well defined whichever thread calls the closer.
    keeper.setCloser([&closed](int fd) { closed = fd; });
    keeper.setBackoff(quick());
    keeper.setOnline(5);
    QSignalSpy back(&keeper, &ConnectionKeeper::reconnected);
    keeper.connectionEnded(5);
    QTRY_COMPARE(keeper.state(), State::Retrying);
    QTRY_COMPARE(script.calls(), 1);

    keeper.stop();
    // Releasing after stop lets the held attempt return descriptor 8, which must be closed instead
    // of adopted.
    script.release();
    QTRY_COMPARE(closed.load(), 8);
    // This delivers any queued result still pending, so a wrongly emitted reconnected would be
    // counted before the check.
    QCoreApplication::processEvents();
    QCOMPARE(back.count(), 0);
    QVERIFY(keeper.state() != State::Online);
}

void TstConnectionKeeper::connectionEndingBeforeItsResultIsNoSuccess()
{
    // target is filled in after construction because the connector lambda has to exist before the
    // keeper it refers to.
    ConnectionKeeper *target = nullptr;
    int calls = 0;
    // The first new connection ends at once: its close report is queued
    // before the attempt's result.
    ConnectionKeeper keeper("host", 1, [&target, &calls](std::string, int) {
        // Descriptors count up from 11, so the first attempt yields 11 and the second yields 12.
        const int fd = 10 + ++calls;
        if (calls == 1)
            QMetaObject::invokeMethod(target, [target, fd] { target->connectionEnded(fd); }, Qt::QueuedConnection);
        return fd;
    });
    target = &keeper;
    keeper.setBackoff(quick());
    keeper.setOnline(5);
    QSignalSpy back(&keeper, &ConnectionKeeper::reconnected);
    keeper.connectionEnded(5);
    QTRY_COMPARE(back.count(), 1);
    QCOMPARE(back.at(0).at(0).toInt(), 12);
    QCOMPARE(keeper.state(), State::Online);
}

QTEST_GUILESS_MAIN(TstConnectionKeeper)
#include "tst_connectionkeeper.moc"
