#include "mivo_client.h"

#include <atomic>

#include <QCoreApplication>
#include <QObject>

#include "mivo_event.h"
#include "mivojson.h"

namespace {
// Written on the GUI thread, read on the library's thread.
std::atomic<QObject *> pObj{nullptr};

void deliver(MIVO_Event &event)
{
    if (QObject *receiver = pObj.load())
        QCoreApplication::sendEvent(receiver, &event);
}
} // namespace

int MIVO_client::wsfd = -1;

int mivo_init(std::string address, int port)
{
    const int fd = client_init(address.c_str(), port, "/null", client_callBack, client_callCloseed);
    return fd >= 1 ? fd : -1;
}

void setObj(QObject *receiver)
{
    pObj.store(receiver);
}

QObject *receiverObject()
{
    return pObj.load();
}

int client_callBack(int fd, WebsocketData_Type type, char *data, unsigned int len)
{
    MIVO_Event event(QEvent::Type(MIVO_Event::m_WS_event), fd, type, data, len);
    deliver(event);
    return 0;
}

int client_callCloseed(int fd)
{
    MIVO_Event event(QEvent::Type(MIVO_Event::m_WS_close), fd);
    deliver(event);
    return 0;
}

void MIVO_client::setfd(int fd)
{
    wsfd = fd;
}

bool MIVO_client::sendTEXT(std::string to, std::string message)
{
    return MivoJson::send(wsfd, MivoJson::request("to", {{"to", to}, {"message", message}}));
}

void MIVO_client::sendTEXT_uuid(std::string uuid, std::string message)
{
    MivoJson::send(wsfd, MivoJson::request("toUUID", {{"toUUID", uuid}, {"message", message}}));
}

void MIVO_client::hi()
{
    MivoJson::send(wsfd, MivoJson::request("hi~", {{"message", "hi~,我来啦..."}}));
}

void MIVO_client::join(std::string nickname)
{
    MivoJson::send(wsfd, MivoJson::request("join", {{"message", nickname}}));
}

void MIVO_client::getLineClient()
{
    MivoJson::send(wsfd, MivoJson::request("getusers"));
}
