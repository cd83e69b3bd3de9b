// The hand-over from the library's thread to the GUI thread: bursts travel in
// few hand-overs, in arrival order, nothing lost, and a long backlog lets the
// GUI thread take turns.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <QtTest>

#include "eventbridge.h"
#include "mivo_client.h"
#include "mivo_event.h"

namespace {

// Records the descriptor of every network event it gets ("close" as -fd).
class Receiver : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() == MIVO_Event::m_WS_event)
            fds.push_back(static_cast<MIVO_Event *>(e)->fd);
        else if (e->type() == MIVO_Event::m_WS_close)
            fds.push_back(-static_cast<MIVO_Event *>(e)->fd);
        else
            return QObject::event(e);
        if (onEvent)
            onEvent();
        return true;
    }

    std::vector<int> fds;
    std::function<void()> onEvent;
};

// Counts the events the bridge itself is sent: only its hand-overs.
class HandOverCounter : public QObject
{
public:
    HandOverCounter() { EventBridge::instance()->installEventFilter(this); }
    ~HandOverCounter() override { EventBridge::instance()->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() >= QEvent::User)
            ++count;
        return false;
    }
    int count = 0;
};

// Frames first..last (their descriptors), from a thread of their own.
void framesFromLibrary(int first, int last)
{
    std::thread library([=] {
        char bytes[] = "{}";
        for (int fd = first; fd <= last; ++fd)
            client_callBack(fd, WS_KIND_TEXT, bytes, 2);
    });
    library.join();
}

std::vector<int> range(int first, int last)
{
    std::vector<int> out;
    for (int fd = first; fd <= last; ++fd)
        out.push_back(fd);
    return out;
}

void deliverAll()
{
    for (int i = 0; i < 1000; ++i)
        QCoreApplication::sendPostedEvents(EventBridge::instance());
}

} // namespace

class TstEventBridge : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { setObj(nullptr); }
    void burstTravelsInOrderInFewHandOvers_data();
    void burstTravelsInOrderInFewHandOvers();
    void framesArrivingDuringDeliveryKeepTheirPlace();
    void longBacklogLetsOtherEventsIn();
    void fullQueueHoldsTheLibraryThread();
};

void TstEventBridge::burstTravelsInOrderInFewHandOvers_data()
{
    QTest::addColumn<int>("frames");
    QTest::newRow("one") << 1;
    QTest::newRow("one turn") << EventBridge::kFramesPerTurn;
    QTest::newRow("one more than a turn") << EventBridge::kFramesPerTurn + 1;
    QTest::newRow("10000") << 10000;
}

void TstEventBridge::burstTravelsInOrderInFewHandOvers()
{
    QFETCH(int, frames);
    Receiver receiver;
    setObj(&receiver);
    HandOverCounter handOvers;

    framesFromLibrary(1, frames);
    std::thread([] { client_callCloseed(7); }).join();
    deliverAll();

    std::vector<int> expected = range(1, frames);
    expected.push_back(-7);
    QCOMPARE(receiver.fds, expected);
    const int turns = (frames + 1 + EventBridge::kFramesPerTurn - 1) / EventBridge::kFramesPerTurn;
    QCOMPARE(handOvers.count, turns);
}

void TstEventBridge::framesArrivingDuringDeliveryKeepTheirPlace()
{
    Receiver receiver;
    setObj(&receiver);
    // Frames 4..6 arrive while frame 2 is being handled.
    receiver.onEvent = [&receiver] {
        if (receiver.fds.back() == 2)
            framesFromLibrary(4, 6);
    };
    framesFromLibrary(1, 3);
    deliverAll();
    QCOMPARE(receiver.fds, range(1, 6));

    // The bridge is idle again: a later frame gets a hand-over of its own.
    framesFromLibrary(7, 7);
    deliverAll();
    QCOMPARE(receiver.fds, range(1, 7));
}

void TstEventBridge::longBacklogLetsOtherEventsIn()
{
    Receiver receiver;
    setObj(&receiver);
    const int frames = 5 * EventBridge::kFramesPerTurn;
    framesFromLibrary(1, frames);
    // Posted after the backlog's hand-over.
    size_t deliveredWhenOthersRan = 0;
    QTimer::singleShot(0, this, [&] { deliveredWhenOthersRan = receiver.fds.size(); });

    QTRY_COMPARE_WITH_TIMEOUT(receiver.fds.size(), size_t(frames), 15000);
    QVERIFY(deliveredWhenOthersRan > 0);
    QVERIFY(deliveredWhenOthersRan < size_t(frames));
}

void TstEventBridge::fullQueueHoldsTheLibraryThread()
{
    // Room for three of these frames at a time.
    const unsigned frameBytes = 1000;
    const size_t limit = 3 * (frameBytes + EventBridge::kEventCost);
    EventBridge::instance()->setQueueLimit(limit);
    Receiver receiver;
    setObj(&receiver);
    size_t mostQueued = 0;
    receiver.onEvent = [&mostQueued] { mostQueued = std::max(mostQueued, EventBridge::instance()->queuedBytes()); };

    std::atomic<bool> finished{false};
    std::thread library([&finished] {
        std::vector<char> bytes(frameBytes, 'x');
        for (int fd = 1; fd <= 500; ++fd)
            client_callBack(fd, WS_KIND_TEXT, bytes.data(), frameBytes);
        finished = true;
    });
    while (!finished || EventBridge::instance()->queuedBytes() > 0)
        QCoreApplication::processEvents();
    library.join();
    EventBridge::instance()->setQueueLimit(EventBridge::kQueueLimit);

    QCOMPARE(receiver.fds, range(1, 500));
    QVERIFY(mostQueued <= limit);
    QCOMPARE(EventBridge::instance()->queuedBytes(), size_t(0));
}

QTEST_MAIN(TstEventBridge)
#include "tst_eventbridge.moc"
