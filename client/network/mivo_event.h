#ifndef MIVO_EVENT_H
#define MIVO_EVENT_H

#include <memory>

#include <QEvent>

#include "libwebsocket.h"

// Carries one library callback (a received frame, or the end of the
// connection) to the registered receiver. Owns a copy of the frame's bytes.
namespace Json {
class Value;
}

class MIVO_Event : public QEvent
{
public:
    static int m_WS_event;
    static int m_WS_close;

    explicit MIVO_Event(QEvent::Type type);
    MIVO_Event(QEvent::Type type, int fd);
    MIVO_Event(QEvent::Type type, int fd, WebsocketData_Type kind, char *data, unsigned int len);
    ~MIVO_Event() override;

    MIVO_Event(const MIVO_Event &) = delete;
    MIVO_Event &operator=(const MIVO_Event &) = delete;

    int fd = 0;
    WebsocketData_Type kind = WebsocketData_Type(0);
    char *data = nullptr;   // the frame's bytes plus one zero byte, or null
    unsigned int len = 0;   // frame bytes, the zero byte not counted
    // The frame read as JSON on the library's thread, so the GUI thread does
    // not wait for a long one to be parsed; null when it is no JSON. Only
    // meaningful once `read` is set.
    std::unique_ptr<Json::Value> json;
    bool read = false;
};

#endif // MIVO_EVENT_H
