// Frames from the library's thread to the GUI thread: the bridge (one
// hand-over per burst, turns of a bounded size) against one posted event per
// frame, measured in the same run. Prints frames/s, posted events and the
// longest time the GUI thread spent in one event, on standard error; the
// client's trace goes to standard output (send it to /dev/null).
//   QT_QPA_PLATFORM=offscreen build/bin/bench_event_bridge [frames] > /dev/null
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "eventbridge.h"
#include "mivo_client.h"
#include "mivo_event.h"
#include "serverconnection.h"

namespace {

// Counts what arrives; optionally reads it as the server connection does.
class Receiver : public QObject
{
public:
    explicit Receiver(bool dispatch) : m_dispatch(dispatch) {}

    bool event(QEvent *e) override
    {
        if (e->type() != MIVO_Event::m_WS_event)
            return QObject::event(e);
        auto *ev = static_cast<MIVO_Event *>(e);
        if (m_dispatch)
            m_connection.callBack(ev->fd, ev->kind, ev->data, ev->len);
        ++received;
        return true;
    }

    long received = 0;

private:
    bool m_dispatch;
    ServerConnection m_connection;
};

// Times every event the GUI thread handles for one object.
class Stopwatch : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *) override
    {
        ++events;
        return false;
    }
    long events = 0;
};

struct Result
{
    double seconds = 0;
    long events = 0;
    double longestTurnMs = 0;
};

// The reference: every frame posted on its own.
int postEachFrame(QObject *receiver, int fd, WebsocketData_Type kind, char *data, unsigned len)
{
    QCoreApplication::postEvent(receiver,
                                new MIVO_Event(QEvent::Type(MIVO_Event::m_WS_event), fd, kind, data, len));
    return 0;
}

template<typename Send>
Result run(long frames, QObject *countedObject, Receiver &receiver, Send send)
{
    const std::string json = R"({"stype":"message","form":"ann","fuuid":"u1","ffd":1,"message":"hello there"})";
    Stopwatch counter;
    countedObject->installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    std::thread library([&] {
        std::string copy = json;
        for (long i = 0; i < frames; ++i)
            send(&copy[0], unsigned(copy.size()));
    });
    Result r;
    // Runs the GUI thread's events one call at a time, timing each call.
    while (receiver.received < frames) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        r.longestTurnMs = std::max(r.longestTurnMs, turn.nsecsElapsed() / 1e6);
    }
    library.join();
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.events = counter.events;
    countedObject->removeEventFilter(&counter);
    return r;
}

void report(const char *name, long frames, const Result &r, const Result &reference)
{
    std::fprintf(stderr, "%-28s %10.0f frames/s  %8ld hand-overs  longest GUI call %7.2f ms  speed x%.2f\n",
                 name, frames / r.seconds, r.events, r.longestTurnMs, reference.seconds / r.seconds);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const long frames = argc > 1 ? std::atol(argv[1]) : 200000;
    EventBridge *bridge = EventBridge::instance();

    // The first round warms the heap, the parser and the trace's buffers; the second is reported.
    int round = 0;
    for (bool dispatch : {false, true, false, true}) {
        ++round;
        Receiver viaBridge(dispatch), direct(dispatch);
        setObj(&viaBridge);
        const Result mine = run(frames, bridge, viaBridge, [](char *d, unsigned n) {
            client_callBack(1, WS_KIND_TEXT, d, n);
        });
        setObj(nullptr);
        const Result reference = run(frames, &direct, direct, [&direct](char *d, unsigned n) {
            postEachFrame(&direct, 1, WS_KIND_TEXT, d, n);
        });
        if (round <= 2)
            continue;
        std::fprintf(stderr, "%ld frames, %s:\n", frames, dispatch ? "parsed, traced, emitted" : "hand-over only");
        report("  one post per frame (ref)", frames, reference, reference);
        report("  EventBridge", frames, mine, reference);
    }
    return 0;
}
