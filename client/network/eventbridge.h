#ifndef EVENTBRIDGE_H
#define EVENTBRIDGE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <QObject>
#include <QPointer>

#include "libwebsocket.h"
#include "mivo_event.h"

// The one road from the library's thread to the GUI thread. The library's
// callbacks queue their events here; one posted hand-over per burst brings
// them to the GUI thread, where each goes, in arrival order, to the registered
// receiver (the ServerConnection, which reads them). What waits is bounded:
// beyond the limit the library's thread waits for the GUI thread, so a flood
// slows the connection down instead of filling memory.
class EventBridge : public QObject
{
    Q_OBJECT
public:
    // Frames handed to the receiver before the GUI thread gets a turn.
    static constexpr int kFramesPerTurn = 100;
    // Frame bytes (four times as many once read as JSON) plus kEventCost per
    // event that may wait for the GUI thread.
    static constexpr std::size_t kQueueLimit = std::size_t(32) << 20;
    static constexpr std::size_t kEventCost = 128;

    // Lives on the application's thread, whichever thread asks first.
    static EventBridge *instance();

    // Any other thread: queues one event for the GUI thread; waits while the
    // queue is full (never once the application is quitting).
    void post(std::unique_ptr<MIVO_Event> event);

    void setQueueLimit(std::size_t bytes); // test hook
    std::size_t queuedBytes();             // test hook

    // GUI thread. A destroyed receiver unregisters itself.
    void setReceiver(QObject *receiver);
    QObject *receiver() const { return m_receiver.data(); }

protected:
    bool event(QEvent *e) override;

private:
    EventBridge();
    void deliverTurn();

    const int m_handOverType;
    QPointer<QObject> m_receiver;

    std::mutex m_mutex; // guards the five below
    std::deque<std::unique_ptr<MIVO_Event>> m_queue;
    std::size_t m_queuedBytes = 0;
    std::size_t m_queueLimit = kQueueLimit;
    bool m_handOverPosted = false;
    bool m_quitting = false;
    std::condition_variable m_drained;
};

#endif // EVENTBRIDGE_H
