#include "mivo_client.h"

#include <atomic>
#include <thread>

#include <QCoreApplication>
#include <QObject>

#include "mivo_event.h"
#include "mivojson.h"

namespace {
// Written on the GUI thread, read on the library's thread.
std::atomic<QObject *> pObj{nullptr};
// Deliveries under way; releaseObj waits for them so that a receiver being
// destroyed is never entered from the library's thread.
std::atomic<int> inFlight{0};
// Deliveries under way on the calling thread (a handler may release itself).
thread_local int ownDeliveries = 0;

void deliver(MIVO_Event &event)
{
    // Counted before the receiver is read: releaseObj clears the receiver
    // before it reads the count, so one of the two sees the other.
    ++inFlight;
    ++ownDeliveries;
    if (QObject *receiver = pObj.load())
        QCoreApplication::sendEvent(receiver, &event);
    --ownDeliveries;
    --inFlight;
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

void releaseObj(QObject *receiver)
{
    QObject *expected = receiver;
    if (!pObj.compare_exchange_strong(expected, nullptr))
        return;
    // A delivery may be running on the library's thread; the handler only
    // parses and queues signals, so this is brief. Never wait on ourselves.
    while (inFlight.load() > ownDeliveries)
        std::this_thread::yield();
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
    MivoJson::send(wsfd, hiRequest());
}

void MIVO_client::join(std::string nickname)
{
    MivoJson::send(wsfd, joinRequest(nickname));
}

void MIVO_client::getLineClient()
{
    MivoJson::send(wsfd, getLineClientRequest());
}

std::string MIVO_client::hiRequest()
{
    return MivoJson::request("hi~", {{"message", "hi~,我来啦..."}});
}

std::string MIVO_client::joinRequest(const std::string &nickname)
{
    return MivoJson::request("join", {{"message", nickname}});
}

std::string MIVO_client::getLineClientRequest()
{
    return MivoJson::request("getusers");
}
