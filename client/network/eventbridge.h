#ifndef EVENTBRIDGE_H
#define EVENTBRIDGE_H

#include <deque>
#include <memory>
#include <mutex>

#include <QObject>
#include <QPointer>

#include "clientitem.h"
#include "libwebsocket.h"
#include "mivo_event.h"
#include "wsmessage.h"

// The one road from the library's thread to the GUI thread. The library's
// callbacks queue their events here; one posted hand-over per burst brings
// them to the GUI thread, where each goes, in arrival order, to the registered
// receiver. Server messages are parsed, traced on standard output and turned
// into records by callBack; windows connect to the three signals.
class EventBridge : public QObject
{
    Q_OBJECT
public:
    // Frames handed to the receiver before the GUI thread gets a turn.
    static constexpr int kFramesPerTurn = 100;

    // Lives on the application's thread, whichever thread asks first.
    static EventBridge *instance();

    // Any thread: queues one event for the GUI thread.
    void post(std::unique_ptr<MIVO_Event> event);

    // GUI thread. A destroyed receiver unregisters itself.
    void setReceiver(QObject *receiver);
    QObject *receiver() const { return m_receiver.data(); }

    // GUI thread: handles one server message (zero-terminated data); returns 0.
    int callBack(int fd, WebsocketData_Type type, const char *data, unsigned int len);

signals:
    void sigAddClient(clientItem item);
    void sigDropClient(clientItem item);
    void sigMessage(WS_MESSAGE msg);

protected:
    bool event(QEvent *e) override;

private:
    EventBridge();
    void deliverTurn();

    const int m_handOverType;
    QPointer<QObject> m_receiver;

    std::mutex m_mutex; // guards the two below
    std::deque<std::unique_ptr<MIVO_Event>> m_queue;
    bool m_handOverPosted = false;
};

#endif // EVENTBRIDGE_H
