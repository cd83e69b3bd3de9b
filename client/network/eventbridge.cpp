#include "eventbridge.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "mivo_event.h"

namespace {
std::size_t costOf(const MIVO_Event &event)
{
    // A frame read as JSON takes a few times its bytes.
    return event.len * (event.json != nullptr ? 4 : 1) + EventBridge::kEventCost;
}
} // namespace

EventBridge *EventBridge::instance()
{
    static EventBridge bridge;
    return &bridge;
}

EventBridge::EventBridge()
    : m_handOverType(QEvent::registerEventType())
{
    // The first caller may be the library's thread; deliveries belong to the GUI thread.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (thread() != app->thread())
            moveToThread(app->thread());
        // The GUI thread drains no more: a waiting library thread must not
        // hold up the library's shutdown.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quitting = true;
            m_drained.notify_all();
        });
    }
}

void EventBridge::post(std::unique_ptr<MIVO_Event> event)
{
    const std::size_t cost = costOf(*event);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The GUI thread itself never waits for itself; an event over the limit
    // waits for an empty queue and then goes alone.
    if (QThread::currentThread() != thread()) {
        m_drained.wait(lock, [&] {
            return m_quitting || m_queuedBytes == 0 || m_queuedBytes + cost <= m_queueLimit;
        });
    }
    m_queuedBytes += cost;
    m_queue.push_back(std::move(event));
    // One hand-over at a time: frames arriving meanwhile ride along with it.
    if (!m_handOverPosted) {
        m_handOverPosted = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(m_handOverType)));
    }
}

void EventBridge::setQueueLimit(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queueLimit = bytes;
    m_drained.notify_all();
}

std::size_t EventBridge::queuedBytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queuedBytes;
}

void EventBridge::setReceiver(QObject *receiver)
{
    m_receiver = receiver;
}

bool EventBridge::event(QEvent *e)
{
    if (e->type() != m_handOverType)
        return QObject::event(e);
    deliverTurn();
    return true;
}

void EventBridge::deliverTurn()
{
    // One lock per turn: the library's thread is rarely kept waiting.
    std::vector<std::unique_ptr<MIVO_Event>> turn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t n = std::min<size_t>(m_queue.size(), kFramesPerTurn);
        turn.reserve(n);
        std::move(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n), std::back_inserter(turn));
        m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n));
        for (const std::unique_ptr<MIVO_Event> &event : turn)
            m_queuedBytes -= costOf(*event);
        m_drained.notify_all();
    }
    for (const std::unique_ptr<MIVO_Event> &event : turn) {
        // Read per event: a handler may register another receiver.
        if (QObject *receiver = m_receiver.data())
            QCoreApplication::sendEvent(receiver, event.get());
    }
    // With more waiting the GUI thread paints and takes input first, then goes on.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty())
        m_handOverPosted = false;
    else
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(m_handOverType)));
}
