/*
 * Carries one websocket callback as a Qt event. The frame is held as an owned, zero-terminated
 * copy that the destructor frees.
 */
#include "mivo_event.h"

#include <cstring>

#include <json/value.h>

// Registered while statics are set up, data type first, before main runs.
int MIVO_Event::m_WS_event = QEvent::registerEventType();
int MIVO_Event::m_WS_close = QEvent::registerEventType();

MIVO_Event::MIVO_Event(QEvent::Type type)
    : QEvent(type)
{
}

MIVO_Event::MIVO_Event(QEvent::Type type, int fd)
    : QEvent(type), fd(fd)
{
}

MIVO_Event::MIVO_Event(QEvent::Type type, int fd, WebsocketData_Type kind, char *bytes, unsigned int count)
    : QEvent(type), fd(fd), kind(kind)
{
    // An empty or null frame leaves data null and len 0, which the receiver takes as carrying no
    // message.
    if (count != 0 && bytes != nullptr) {
        // The extra byte holds the terminating zero, so the copy can be read as a C string.
        data = new char[size_t(count) + 1];
        std::memcpy(data, bytes, count);
        data[count] = '\0';
        len = count;
    }
}

MIVO_Event::~MIVO_Event()
{
    delete[] data;
}
