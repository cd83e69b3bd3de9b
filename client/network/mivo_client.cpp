/*
 * Connects the websocket library to the Qt program. mivo_init opens the connection, and the
 * library's two callbacks turn each frame or close into a MIVO_Event that EventBridge carries to
 * the receiver set by setObj. Frames are parsed as JSON on the library's thread before they are
 * posted. MIVO_client builds requests with MivoJson and sends them on the static descriptor wsfd,
 * which ServerConnection keeps current through setfd.
 */
#include "mivo_client.h"

#include <memory>

#include "eventbridge.h"
#include "mivo_event.h"
#include "mivojson.h"

// Stays -1 until setfd stores a connection; MivoJson::send refuses any negative descriptor, so
// requests made before then send nothing and report false.
int MIVO_client::wsfd = -1;

int mivo_init(std::string address, int port)
{
    // Made before the library starts its thread, so it outlives that thread at exit.
    EventBridge::instance();
    const int fd = client_init(address.c_str(), port, "/null", client_callBack, client_callCloseed);
    // A result of 0 or below from client_init becomes -1, so callers only need to test for a
    // negative value.
    return fd >= 1 ? fd : -1;
}

std::string mivo_openError()
{
    return webSocket_openError();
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
    // The constructor copies the bytes and adds a zero byte, so nothing here depends on the
    // library's buffer after this returns.
    auto event = std::make_unique<MIVO_Event>(QEvent::Type(MIVO_Event::m_WS_event), fd, type, data, len);
    // Read here, off the GUI thread; the receiver only looks at the result.
    if (event->data != nullptr) {
        auto json = std::make_unique<Json::Value>();
        // A frame that fails to parse leaves json null, but read is still set, so the receiver
        // drops it instead of parsing it again.
        if (MivoJson::parse(event->data, *json))
            event->json = std::move(json);
    }
    event->read = true;
    // This may block the library's thread while the bridge's queue is over its limit, which slows
    // the connection down.
    EventBridge::instance()->post(std::move(event));
    return 0;
}

int client_callCloseed(int fd)
{
    // A close carries only the descriptor, so the receiver can tell whether it ended the current
    // connection or an earlier one.
    EventBridge::instance()->post(std::make_unique<MIVO_Event>(QEvent::Type(MIVO_Event::m_WS_close), fd));
    return 0;
}

void MIVO_client::setfd(int fd)
{
    wsfd = fd;
}

void MIVO_client::sendTEXT(std::string to, std::string message)
{
    MivoJson::send(wsfd, MivoJson::request("to", {{"to", to}, {"message", message}}));
}

void MIVO_client::sendTEXT_uuid(std::string uuid, std::string message)
{
    MivoJson::send(wsfd, MivoJson::request("toUUID", {{"toUUID", uuid}, {"message", message}}));
}

bool MIVO_client::sendChat(const char *stype, const std::string &recipient, const std::string &message,
                           const std::string &id)
{
    return MivoJson::send(wsfd, chatRequest(stype, recipient, message, id));
}

std::string MIVO_client::chatRequest(const char *stype, const std::string &recipient, const std::string &message,
                                     const std::string &id)
{
    // The key that names the recipient is stype itself, so "to" gives
    // {"stype":"to","to":recipient,"message":...,"id":...}.
    return MivoJson::request(stype, {{stype, recipient}, {"message", message}, {"id", id}});
}

bool MIVO_client::sendGroup(const std::string &room, const std::string &message, const std::string &id)
{
    return MivoJson::send(wsfd, groupRequest(room, message, id));
}

std::string MIVO_client::groupRequest(const std::string &room, const std::string &message, const std::string &id)
{
    // An empty room means everyone online: the request is "toall" and has no room field.
    if (room.empty())
        return MivoJson::request("toall", {{"message", message}, {"id", id}});
    return MivoJson::request("toroom", {{"room", room}, {"message", message}, {"id", id}});
}

void MIVO_client::hi()
{
    MivoJson::send(wsfd, MivoJson::request("hi~", {{"message", "hi~,我来啦..."}}));
}

void MIVO_client::join(std::string nickname)
{
    MivoJson::send(wsfd, MivoJson::request("join", {{"message", nickname}}));
}

void MIVO_client::join(const std::string &nickname, const std::string &instance, const std::string &password)
{
    // An empty password leaves the password key out of the request altogether.
    if (password.empty())
        MivoJson::send(wsfd, MivoJson::request("join", {{"message", nickname}, {"instance", instance}}));
    else
        MivoJson::send(wsfd, MivoJson::request("join", {{"message", nickname}, {"instance", instance}, {"password", password}}));
}

void MIVO_client::getLineClient()
{
    MivoJson::send(wsfd, MivoJson::request("getusers"));
}

bool MIVO_client::request(const char *stype, std::initializer_list<MivoJson::Field> fields)
{
    return MivoJson::send(wsfd, MivoJson::request(stype, fields));
}
