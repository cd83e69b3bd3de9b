#include "serverconnection.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <memory>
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

// Only a true boolean marks a verified account.
bool verifiedIn(const Json::Value &object)
{
    const Json::Value *v = SafeJson::member(object, "verified");
    return v != nullptr && v->isBool() && v->asBool();
}

clientItem userAt(const Json::Value &user)
{
    clientItem item;
    item.fd = SafeJson::integer(user, "fd");
    item.nickname = QString::fromStdString(SafeJson::string(user, "nickname"));
    item.uuid = QString::fromStdString(SafeJson::string(user, "uuid"));
    item.verified = verifiedIn(user);
    return item;
}

// The users of a room notice, with the room. Elements that are not objects
// carry no user and are left out.
RoomUsers roomUsersOf(const Json::Value &root)
{
    RoomUsers notice;
    notice.room = QString::fromStdString(SafeJson::string(root, "room"));
    const Json::Value &list = SafeJson::array(root, "arrayUser");
    notice.users.reserve(int(list.size()));
    for (const Json::Value &user : list) {
        if (user.isObject())
            notice.users.push_back(userAt(user));
    }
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
    msg.verified = verifiedIn(root);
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
// When the server received a text kept for us (RFC 3339, UTC), in seconds
// since the epoch; 0 when absent or unreadable, so the text shows as now.
qint64 keptTimeIn(const Json::Value &root)
{
    const Json::Value *v = SafeJson::member(root, "time");
    if (v == nullptr || !v->isString())
        return 0;
    const QString text = QString::fromStdString(v->asString());
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid())
        return 0;
    const qint64 secs = at.toSecsSinceEpoch();
    // A time in our future (a server clock ahead of ours) shows as now.
    return secs > 0 && secs <= QDateTime::currentSecsSinceEpoch() ? secs : 0;
}
} // namespace

ServerConnection::ServerConnection(QObject *parent)
    : QObject(parent)
    , m_delivery(new DeliveryTracker(this))
{
    // 128 random bits: another client cannot guess it to pass as this one.
    quint32 bits[4];
    QRandomGenerator::system()->fillRange(bits);
    for (quint32 b : bits)
        m_instance += QString::number(b, 16).rightJustified(8, '0').toStdString();
    qRegisterMetaType<clientItem>("clientItem");
    qRegisterMetaType<WS_MESSAGE>("WS_MESSAGE");
    qRegisterMetaType<RoomUsers>("RoomUsers");
    qRegisterMetaType<QVector<roomItem>>("QVector<roomItem>");
    connect(m_delivery, &DeliveryTracker::sigSettled, this, &ServerConnection::sigSettled);
}

ServerConnection::~ServerConnection()
{
    std::fill(m_password.begin(), m_password.end(), '\0');
}

constexpr qint64 ServerConnection::kDefaultMaxMessage;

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

void ServerConnection::join(const std::string &nickname, const std::string &password)
{
    m_nickname = nickname;
    m_password = password;
    MIVO_client::join(nickname, m_instance, password);
    emit sigJoinSent();
}

void ServerConnection::getLineClient()
{
    MIVO_client::getLineClient();
}

ServerConnection::Sent ServerConnection::sendTEXT(const std::string &to, const std::string &message, quint64 id)
{
    return sendChat("to", to, message, id);
}

ServerConnection::Sent ServerConnection::sendTEXT_uuid(const std::string &uuid, const std::string &message,
                                                       quint64 id)
{
    return sendChat("toUUID", uuid, message, id);
}

qint64 ServerConnection::requestBytes(const std::string &uuid, const std::string &message, quint64 id) const
{
    const quint64 used = id != 0 ? id : m_delivery->peekId();
    return qint64(MIVO_client::chatRequest("toUUID", uuid, message, std::to_string(used)).size());
}

template <typename Send>
ServerConnection::Sent ServerConnection::track(Send send, quint64 id)
{
    Sent sent;
    sent.id = id != 0 ? id : m_delivery->nextId();
    const bool taken = send(std::to_string(sent.id));
    sent.outcome = m_delivery->handOver(sent.id, taken);
    return sent;
}

ServerConnection::Sent ServerConnection::sendChat(const char *stype, const std::string &recipient,
                                                  const std::string &message, quint64 id)
{
    return track([&](const std::string &key) { return MIVO_client::sendChat(stype, recipient, message, key); }, id);
}

ServerConnection::Sent ServerConnection::sendToAll(const std::string &message, quint64 id)
{
    return sendToRoom(std::string(), message, id);
}

ServerConnection::Sent ServerConnection::sendToRoom(const std::string &room, const std::string &message,
                                                    quint64 id)
{
    return track([&](const std::string &key) { return MIVO_client::sendGroup(room, message, key); }, id);
}

qint64 ServerConnection::groupRequestBytes(const std::string &room, const std::string &message, quint64 id) const
{
    const quint64 used = id != 0 ? id : m_delivery->peekId();
    return qint64(MIVO_client::groupRequest(room, message, std::to_string(used)).size());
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

void ServerConnection::watchRooms(bool on)
{
    MIVO_client::request("rooms", {{"watch", on}});
}

bool ServerConnection::event(QEvent *e)
{
    if (e->type() == MIVO_Event::m_WS_event) {
        auto *ev = static_cast<MIVO_Event *>(e);
        // An empty frame carries no message, nor does one that is no JSON.
        if (!ev->read && ev->data != nullptr)
            callBack(ev->fd, ev->kind, ev->data, ev->len);
        else if (ev->json != nullptr)
            handle(std::move(*ev->json), ev->data);
        return true;
    }
    if (e->type() == MIVO_Event::m_WS_close) {
        const int fd = static_cast<MIVO_Event *>(e)->fd;
        inTurn([this, fd] { closed(fd); });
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
    MIVO_client::join(m_nickname, m_instance, m_password);
    getLineClient();
    emit sigReconnected();
    emit sigJoinSent();
}

int ServerConnection::callBack(int, WebsocketData_Type, const char *data, unsigned int)
{
    Json::Value root;
    if (MivoJson::parse(data, root))
        handle(std::move(root), data);
    return 0;
}

void ServerConnection::handle(Json::Value root, const char *data)
{
    std::string kind;
    if (SafeJson::has(root, "stype"))
        kind = SafeJson::string(root, "stype");
    else
        print("无法解析数据！！！\n");

    if (kind == "Hi~") {
        print("\n" + SafeJson::string(root, "message") + "\n");
        // A server that says nothing keeps the usual limit; a nonsense value is ignored.
        const Json::Value *limit = SafeJson::member(root, "maxMessage");
        m_maxMessage = kDefaultMaxMessage;
        if (limit != nullptr && limit->isUInt64() && limit->asUInt64() > 0)
            m_maxMessage = qint64(std::min<Json::UInt64>(limit->asUInt64(), Json::UInt64(1) << 40));
    } else if (kind == "onlineClients") {
        // One write for the whole list: a long list costs one flush, not one per user.
        std::string lines;
        int count = 0;
        for (const Json::Value &user : SafeJson::array(root, "arrayUser")) {
            if (!user.isObject())
                continue;
            ++count;
            lines += "\t" + SafeJson::string(user, "nickname") + "[" + std::to_string(SafeJson::integer(user, "fd"))
                     + ":" + SafeJson::string(user, "uuid") + "]\n";
        }
        print("\n在线用户：" + std::to_string(count) + "个\n" + lines);
        handOnUsers(std::move(root), true);
    } else if (kind == "newjoin") {
        handOnUsers(std::move(root), true);
    } else if (kind == "dropline") {
        handOnUsers(std::move(root), false);
    } else if (kind == "message") {
        WS_MESSAGE msg = messageOf(root);
        msg.sentAt = keptTimeIn(root);
        msg.id = QString::fromStdString(ackId(root));
        // A kept text may come again after a server crash; the sender's id tells.
        if (!firstTime(msg))
            return;
        print("\n" + msg.form.toStdString() + "[" + msg.fuuid.toStdString() + "] 说："
              + msg.message.toStdString() + "\n");
        // A broadcast says so; one that does not is a private text, as from servers before rooms.
        if (SafeJson::has(root, "scope") && SafeJson::string(root, "scope") == "all")
            inTurn([this, msg] { emit sigMessageToAll(msg); });
        else if (m_waiting.empty())
            emit sigMessage(msg);
        else
            inTurn([this, msg] { emit sigMessage(msg); });
    } else if (kind == "roommsg") {
        const WS_MESSAGE msg = messageOf(root);
        const QString room = QString::fromStdString(SafeJson::string(root, "room"));
        print("\n[" + room.toStdString() + "] " + msg.form.toStdString() + " 说：" + msg.message.toStdString()
              + "\n");
        // A room text always names its room; one without is no room's.
        if (!room.isEmpty())
            inTurn([this, room, msg] { emit sigRoomMessage(room, msg); });
    } else if (kind == "roomMembers" || kind == "roomjoin" || kind == "roomleave") {
        const RoomUsers notice = roomUsersOf(root);
        if (notice.room.isEmpty())
            return;
        if (kind == "roomMembers")
            inTurn([this, notice] { emit sigRoomMembers(notice); });
        else if (kind == "roomjoin")
            inTurn([this, notice] { emit sigRoomJoin(notice); });
        else
            inTurn([this, notice] { emit sigRoomLeave(notice); });
    } else if (kind == "roomList") {
        inTurn([this, rooms = roomsOf(root)] { emit sigRoomList(rooms); });
    } else if (kind == "roomCounts") {
        inTurn([this, rooms = roomsOf(root)] { emit sigRoomCounts(rooms); });
    } else if (kind == "refused") {
        const QString reason = QString::fromStdString(SafeJson::string(root, "reason"));
        const QString message = QString::fromStdString(SafeJson::string(root, "message"));
        print("\n加入被拒绝[" + reason.toStdString() + "]：" + message.toStdString() + "\n");
        inTurn([this, reason, message] { emit sigRefused(reason, message); });
    } else if (kind == "ack") {
        // A confirmation of our own request: one short line, never the raw text.
        const std::string id = ackId(root);
        const int count = SafeJson::integer(root, "count");
        // Kept by the server for an addressee who is away.
        const bool stored = count == 0 && SafeJson::integer(root, "stored") == 1;
        if (stored)
            print("\n已保存，对方上线后送达[" + id + "]\n");
        else
            print("\n已送达" + std::to_string(count) + "人[" + id + "]\n");
        inTurn([this, id = QString::fromStdString(id), count, stored] { m_delivery->onAck(id, count, stored); });
    } else {
        print(std::string("\n未处理：") + data + "\n");
    }
}

bool ServerConnection::firstTime(const WS_MESSAGE &msg)
{
    if (msg.id.isEmpty())
        return true;
    // An account keeps its name across connections; anyone else is known by the uuid.
    const QString key = (msg.verified ? "a:" + msg.form : "u:" + msg.fuuid) + '\n' + msg.id;
    if (m_seen.contains(key))
        return false;
    m_seen.insert(key);
    m_seenOrder.push_back(key);
    while (m_seenOrder.size() > size_t(kSeenKept)) {
        m_seen.remove(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
    return true;
}

void ServerConnection::inTurn(std::function<void()> step)
{
    if (m_waiting.empty())
        step();
    else
        m_waiting.push_back([step = std::move(step)] {
            step();
            return 1;
        });
}

void ServerConnection::handOnUsers(Json::Value root, bool added)
{
    // Read into records a slice at a time, so a long list costs each turn the same.
    const auto message = std::make_shared<const Json::Value>(std::move(root));
    const Json::Value &list = SafeJson::array(*message, "arrayUser");
    const bool first = m_waiting.empty();
    for (Json::ArrayIndex begin = 0; begin < list.size(); begin += kUsersPerTurn) {
        const Json::ArrayIndex end = std::min(list.size(), begin + Json::ArrayIndex(kUsersPerTurn));
        m_waiting.push_back([this, message, &list, begin, end, added] {
            for (Json::ArrayIndex i = begin; i < end; ++i) {
                // Elements that are not objects carry no user (a record of 0
                // and empty texts would become a bogus contact); an object
                // with missing keys still counts, as 0 and empty texts.
                if (!list[i].isObject())
                    continue;
                const clientItem item = userAt(list[i]);
                if (added)
                    emit sigAddClient(item);
                else
                    emit sigDropClient(item);
            }
            return int(end - begin);
        });
    }
    // The first slice now: a short list is handed on at once, as it always was.
    if (first)
        handOnWaiting();
}

void ServerConnection::handOnWaiting()
{
    int done = 0;
    while (done < kUsersPerTurn && !m_waiting.empty()) {
        const std::function<int()> step = std::move(m_waiting.front());
        m_waiting.pop_front();
        done += step();
    }
    if (!m_waiting.empty() && !m_handOnPosted) {
        m_handOnPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_handOnPosted = false;
                handOnWaiting();
            },
            Qt::QueuedConnection);
    }
}
