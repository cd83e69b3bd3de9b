#include "mivo_client.h"

#include <memory>

#include "eventbridge.h"
#include "mivo_event.h"
#include "mivojson.h"

int MIVO_client::wsfd = -1;

int mivo_init(std::string address, int port)
{
    // Made before the library starts its thread, so it outlives that thread at exit.
    EventBridge::instance();
    const int fd = client_init(address.c_str(), port, "/null", client_callBack, client_callCloseed);
    return fd >= 1 ? fd : -1;
}

void setObj(QObject *receiver)
{
    EventBridge::instance()->setReceiver(receiver);
}

QObject *receiverObject()
{
    return EventBridge::instance()->receiver();
}

// Both callbacks only queue a copy: the GUI thread handles it (EventBridge).
int client_callBack(int fd, WebsocketData_Type type, char *data, unsigned int len)
{
    EventBridge::instance()->post(
        std::make_unique<MIVO_Event>(QEvent::Type(MIVO_Event::m_WS_event), fd, type, data, len));
    return 0;
}

int client_callCloseed(int fd)
{
    EventBridge::instance()->post(std::make_unique<MIVO_Event>(QEvent::Type(MIVO_Event::m_WS_close), fd));
    return 0;
}

void MIVO_client::setfd(int fd)
{
    wsfd = fd;
}

namespace {
MIVO_client::Sent sendChat(const char *stype, const std::string &recipient, const std::string &message)
{
    DeliveryTracker *tracker = DeliveryTracker::instance();
    MIVO_client::Sent sent;
    sent.id = tracker->nextId();
    const std::string text = MivoJson::request(
        stype, {{stype, recipient}, {"message", message}, {"id", std::to_string(sent.id)}});
    sent.outcome = tracker->handOver(sent.id, MivoJson::send(MIVO_client::wsfd, text));
    return sent;
}
} // namespace

MIVO_client::Sent MIVO_client::sendTEXT(std::string to, std::string message)
{
    return sendChat("to", to, message);
}

MIVO_client::Sent MIVO_client::sendTEXT_uuid(std::string uuid, std::string message)
{
    return sendChat("toUUID", uuid, message);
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
