#include "eventbridge.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QThread>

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

std::size_t costOf(const MIVO_Event &event)
{
    return event.len + EventBridge::kEventCost;
}
} // namespace

EventBridge *EventBridge::instance()
{
    static EventBridge bridge;
    return &bridge;
}

EventBridge::EventBridge()
    : m_handOverType(QEvent::registerEventType())
{
    qRegisterMetaType<clientItem>("clientItem");
    qRegisterMetaType<WS_MESSAGE>("WS_MESSAGE");
    // The first caller may be the library's thread; deliveries belong to the GUI thread.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (thread() != app->thread())
            moveToThread(app->thread());
        // The GUI thread drains no more: a waiting library thread must not
        // hold up the library's shutdown.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quitting = true;
            m_drained.notify_all();
        });
    }
}

void EventBridge::post(std::unique_ptr<MIVO_Event> event)
{
    const std::size_t cost = costOf(*event);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The GUI thread itself never waits for itself; an event over the limit
    // waits for an empty queue and then goes alone.
    if (QThread::currentThread() != thread()) {
        m_drained.wait(lock, [&] {
            return m_quitting || m_queuedBytes == 0 || m_queuedBytes + cost <= m_queueLimit;
        });
    }
    m_queuedBytes += cost;
    m_queue.push_back(std::move(event));
    // One hand-over at a time: frames arriving meanwhile ride along with it.
    if (!m_handOverPosted) {
        m_handOverPosted = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(m_handOverType)));
    }
}

void EventBridge::setQueueLimit(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queueLimit = bytes;
    m_drained.notify_all();
}

std::size_t EventBridge::queuedBytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queuedBytes;
}

void EventBridge::setReceiver(QObject *receiver)
{
    m_receiver = receiver;
}

bool EventBridge::event(QEvent *e)
{
    if (e->type() != m_handOverType)
        return QObject::event(e);
    deliverTurn();
    return true;
}

void EventBridge::deliverTurn()
{
    // One lock per turn: the library's thread is rarely kept waiting.
    std::vector<std::unique_ptr<MIVO_Event>> turn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t n = std::min<size_t>(m_queue.size(), kFramesPerTurn);
        turn.reserve(n);
        std::move(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n), std::back_inserter(turn));
        m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n));
        for (const std::unique_ptr<MIVO_Event> &event : turn)
            m_queuedBytes -= costOf(*event);
        m_drained.notify_all();
    }
    for (const std::unique_ptr<MIVO_Event> &event : turn) {
        // Read per event: a handler may register another receiver.
        if (QObject *receiver = m_receiver.data())
            QCoreApplication::sendEvent(receiver, event.get());
    }
    // With more waiting the GUI thread paints and takes input first, then goes on.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty())
        m_handOverPosted = false;
    else
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(m_handOverType)));
}

int EventBridge::callBack(int, WebsocketData_Type, const char *data, unsigned int)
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
        WS_MESSAGE msg;
        msg.ffd = SafeJson::integer(root, "ffd");
        msg.form = QString::fromStdString(SafeJson::string(root, "form"));
        msg.fuuid = QString::fromStdString(SafeJson::string(root, "fuuid"));
        msg.message = QString::fromStdString(SafeJson::string(root, "message"));
        print("\n" + msg.form.toStdString() + "[" + msg.fuuid.toStdString() + "] 说："
              + msg.message.toStdString() + "\n");
        emit sigMessage(msg);
    } else if (kind == "ack") {
        // A confirmation of our own request: one short line, never the raw text.
        const std::string id = ackId(root);
        const int count = SafeJson::integer(root, "count");
        print("\n已送达" + std::to_string(count) + "人[" + id + "]\n");
        emit sigAck(QString::fromStdString(id), count);
    } else {
        print(std::string("\n未处理：") + data + "\n");
    }
    return 0;
}
