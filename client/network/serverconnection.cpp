#include "serverconnection.h"

#include <cstdio>
#include <vector>

#include "mivo_client.h"
#include "mivo_event.h"
#include "mivojson.h"
#include "safejson.h"
#include "terminaltext.h"

namespace {
// The trace goes to a terminal, so peer text is stripped of control characters.
void print(const std::string &text)
{
    const std::string safe = TerminalText::sanitize(text);
    std::fwrite(safe.data(), 1, safe.size(), stdout);
    std::fflush(stdout);
}

clientItem userAt(const Json::Value &user)
{
    clientItem item;
    item.fd = SafeJson::integer(user, "fd");
    item.nickname = QString::fromStdString(SafeJson::string(user, "nickname"));
    item.uuid = QString::fromStdString(SafeJson::string(user, "uuid"));
    return item;
}

// The users of a list message. Elements that are not objects carry no user
// and are left out (a record of 0 and empty texts would become a bogus
// contact); an object with missing keys still counts, as 0 and empty texts.
std::vector<clientItem> usersOf(const Json::Value &root)
{
    std::vector<clientItem> users;
    const Json::Value &list = SafeJson::array(root, "arrayUser");
    users.reserve(list.size());
    for (const Json::Value &user : list) {
        if (user.isObject())
            users.push_back(userAt(user));
    }
    return users;
}

RoomUsers roomUsersOf(const Json::Value &root)
{
    RoomUsers notice;
    notice.room = QString::fromStdString(SafeJson::string(root, "room"));
    const std::vector<clientItem> users = usersOf(root);
    notice.users = QVector<clientItem>(users.begin(), users.end());
    return notice;
}

QVector<roomItem> roomsOf(const Json::Value &root)
{
    QVector<roomItem> rooms;
    for (const Json::Value &entry : SafeJson::array(root, "arrayRoom")) {
        if (!entry.isObject())
            continue;
        roomItem item;
        item.room = QString::fromStdString(SafeJson::string(entry, "room"));
        item.members = SafeJson::integer(entry, "members");
        if (!item.room.isEmpty())
            rooms.push_back(item);
    }
    return rooms;
}

WS_MESSAGE messageOf(const Json::Value &root)
{
    WS_MESSAGE msg;
    msg.ffd = SafeJson::integer(root, "ffd");
    msg.form = QString::fromStdString(SafeJson::string(root, "form"));
    msg.fuuid = QString::fromStdString(SafeJson::string(root, "fuuid"));
    msg.message = QString::fromStdString(SafeJson::string(root, "message"));
    return msg;
}

// The id of a confirmation as we sent it: a string, or a number from a
// server that converts it; anything else names no request of ours.
std::string ackId(const Json::Value &root)
{
    const Json::Value *id = SafeJson::member(root, "id");
    if (id == nullptr)
        return std::string();
    if (id->isString())
        return id->asString();
    if (id->isUInt64())
        return std::to_string(id->asUInt64());
    return std::string();
}
} // namespace

ServerConnection::ServerConnection(QObject *parent)
    : QObject(parent)
    , m_delivery(new DeliveryTracker(this))
{
    qRegisterMetaType<clientItem>("clientItem");
    qRegisterMetaType<WS_MESSAGE>("WS_MESSAGE");
    qRegisterMetaType<RoomUsers>("RoomUsers");
    qRegisterMetaType<QVector<roomItem>>("QVector<roomItem>");
    connect(m_delivery, &DeliveryTracker::sigSettled, this, &ServerConnection::sigSettled);
}

ServerConnection::~ServerConnection() = default;

int ServerConnection::fd() const
{
    return MIVO_client::wsfd;
}

void ServerConnection::setfd(int fd)
{
    MIVO_client::setfd(fd);
}

void ServerConnection::keepAlive(ConnectionKeeper *keeper)
{
    m_keeper = keeper;
    keeper->setParent(this);
    connect(keeper, &ConnectionKeeper::reconnected, this, &ServerConnection::reconnected);
}

void ServerConnection::stop()
{
    if (m_keeper != nullptr)
        m_keeper->stop();
}

void ServerConnection::hi()
{
    MIVO_client::hi();
}

void ServerConnection::join(const std::string &nickname)
{
    m_nickname = nickname;
    MIVO_client::join(nickname);
}

void ServerConnection::getLineClient()
{
    MIVO_client::getLineClient();
}

ServerConnection::Sent ServerConnection::sendTEXT(const std::string &to, const std::string &message)
{
    return sendChat("to", to, message);
}

ServerConnection::Sent ServerConnection::sendTEXT_uuid(const std::string &uuid, const std::string &message)
{
    return sendChat("toUUID", uuid, message);
}

ServerConnection::Sent ServerConnection::sendToAll(const std::string &message)
{
    return track([&](const std::string &id) {
        return MIVO_client::request("toall", {{"message", message}, {"id", id}});
    });
}

ServerConnection::Sent ServerConnection::sendToRoom(const std::string &room, const std::string &message)
{
    return track([&](const std::string &id) {
        return MIVO_client::request("toroom", {{"room", room}, {"message", message}, {"id", id}});
    });
}

void ServerConnection::enterRoom(const std::string &room)
{
    MIVO_client::request("enter", {{"room", room}});
}

void ServerConnection::leaveRoom(const std::string &room)
{
    MIVO_client::request("leave", {{"room", room}});
}

void ServerConnection::listRooms()
{
    MIVO_client::request("rooms", {});
}

ServerConnection::Sent ServerConnection::sendChat(const char *stype, const std::string &recipient,
                                                  const std::string &message)
{
    return track([&](const std::string &id) { return MIVO_client::sendChat(stype, recipient, message, id); });
}

template <typename Send>
ServerConnection::Sent ServerConnection::track(Send send)
{
    Sent sent;
    sent.id = m_delivery->nextId();
    const bool taken = send(std::to_string(sent.id));
    sent.outcome = m_delivery->handOver(sent.id, taken);
    return sent;
}

bool ServerConnection::event(QEvent *e)
{
    if (e->type() == MIVO_Event::m_WS_event) {
        const auto *ev = static_cast<MIVO_Event *>(e);
        // An empty frame carries no message.
        if (ev->data != nullptr)
            callBack(ev->fd, ev->kind, ev->data, ev->len);
        return true;
    }
    if (e->type() == MIVO_Event::m_WS_close) {
        closed(static_cast<MIVO_Event *>(e)->fd);
        return true;
    }
    return QObject::event(e);
}

void ServerConnection::closed(int fd)
{
    emit sigClosed(fd);
    // A report about an earlier connection changes nothing.
    if (fd >= 0 && fd == this->fd()) {
        setfd(-1);
        m_delivery->connectionLost();
        emit sigLost();
    }
    if (m_keeper != nullptr)
        m_keeper->connectionEnded(fd);
}

void ServerConnection::reconnected(int fd)
{
    setfd(fd);
    // The same requests as at start-up.
    join(m_nickname);
    getLineClient();
    emit sigReconnected();
}

int ServerConnection::callBack(int, WebsocketData_Type, const char *data, unsigned int)
{
    Json::Value root;
    if (!MivoJson::parse(data, root))
        return 0;

    std::string kind;
    if (SafeJson::has(root, "stype"))
        kind = SafeJson::string(root, "stype");
    else
        print("无法解析数据！！！\n");

    if (kind == "Hi~") {
        print("\n" + SafeJson::string(root, "message") + "\n");
    } else if (kind == "onlineClients") {
        const std::vector<clientItem> users = usersOf(root);
        // One write for the whole list: a long list costs one flush, not one per user.
        std::string trace = "\n在线用户：" + std::to_string(users.size()) + "个\n";
        for (const clientItem &item : users) {
            trace += "\t" + item.nickname.toStdString() + "[" + std::to_string(item.fd) + ":"
                     + item.uuid.toStdString() + "]\n";
        }
        print(trace);
        for (const clientItem &item : users)
            emit sigAddClient(item);
    } else if (kind == "newjoin") {
        for (const clientItem &item : usersOf(root))
            emit sigAddClient(item);
    } else if (kind == "dropline") {
        for (const clientItem &item : usersOf(root))
            emit sigDropClient(item);
    } else if (kind == "message") {
        const WS_MESSAGE msg = messageOf(root);
        print("\n" + msg.form.toStdString() + "[" + msg.fuuid.toStdString() + "] 说："
              + msg.message.toStdString() + "\n");
        // A broadcast says so; one that does not is a private text, as from servers before rooms.
        if (SafeJson::has(root, "scope") && SafeJson::string(root, "scope") == "all")
            emit sigMessageToAll(msg);
        else
            emit sigMessage(msg);
    } else if (kind == "roommsg") {
        const WS_MESSAGE msg = messageOf(root);
        const QString room = QString::fromStdString(SafeJson::string(root, "room"));
        print("\n[" + room.toStdString() + "] " + msg.form.toStdString() + " 说：" + msg.message.toStdString()
              + "\n");
        // A room text always names its room; one without is no room's.
        if (!room.isEmpty())
            emit sigRoomMessage(room, msg);
    } else if (kind == "roomMembers" || kind == "roomjoin" || kind == "roomleave") {
        const RoomUsers notice = roomUsersOf(root);
        if (notice.room.isEmpty())
            return 0;
        if (kind == "roomMembers")
            emit sigRoomMembers(notice);
        else if (kind == "roomjoin")
            emit sigRoomJoin(notice);
        else
            emit sigRoomLeave(notice);
    } else if (kind == "roomList") {
        emit sigRoomList(roomsOf(root));
    } else if (kind == "ack") {
        // A confirmation of our own request: one short line, never the raw text.
        const std::string id = ackId(root);
        const int count = SafeJson::integer(root, "count");
        print("\n已送达" + std::to_string(count) + "人[" + id + "]\n");
        m_delivery->onAck(QString::fromStdString(id), count);
    } else {
        print(std::string("\n未处理：") + data + "\n");
    }
    return 0;
}
