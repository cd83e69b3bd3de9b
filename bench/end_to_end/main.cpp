// chat_client end to end: a stub server floods chat messages (or one list of
// many users) over a real WebSocket; they go the whole road of the program
// (library thread, event bridge, server connection, main form, contact list,
// chat window, rows, history when asked) into a hidden or a shown chat
// window. Measured in the same run, over the same library and the same
// frames:
//   plain Qt  - each frame queued to the GUI thread on its own, read with
//               QJsonDocument and appended to a QListWidget of uniform rows
//               (hidden or shown);
//   floor     - frames read with jsoncpp on the library's thread, no GUI.
// Prints rows/s, the ratios, and the longest time the GUI thread was blocked
// (the longest gap between ticks of a 1 ms timer) on standard error; the
// client's trace goes to standard output (send it to /dev/null).
//
//   xvfb-run -a taskset -c 2,3 build/bin/bench_end_to_end [--messages N] [--users N] [--history] [--room 1] > /dev/null
//
// A hidden window is opened 1 s after its flood (--open-at-once: at once);
// the longest block from the flood's end to the window shown is printed.
// A shown window measures the rows its flood scrolled past afterwards: the
// time until it has, and the longest block meanwhile, are printed.
//
// With --room 1 the same flood also goes, as a group room's texts, into a
// room window (the peer and us its members), hidden and shown; the ratio to
// the one-to-one window of the same run is printed.
//
// For a profile of the program alone: --only hidden|shown|users runs that
// case without the references (with --room 1, in a room window).
//
// Under Xvfb the costs of the window system (the urgency hint) are in; with
// QT_QPA_PLATFORM=offscreen they are not.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <json/reader.h>

#include "blockmeter.h"
#include "chatform.h"
#include "chatrowdelegate.h"
#include "chatrowmodel.h"
#include "collapseview.h"
#include "historystore.h"
#include "libwebsocket.h"
#include "loopwait.h"
#include "mainform.h"
#include "mivo_client.h"
#include "roomform.h"
#include "roomsview.h"
#include "serverconnection.h"
#include "sharedlook.h"
#include "stubserver.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_openAfterMs = 1000;

const char *const kPeerUuid = "u-peer";
const char *const kPeerName = "peer";
const char *const kRoom = "大厅";

std::string messageFrame(int i)
{
    Json::Value root(Json::objectValue);
    root["stype"] = "message";
    root["form"] = kPeerName;
    root["fuuid"] = kPeerUuid;
    root["ffd"] = 7;
    root["message"] = "消息 " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog";
    return root.toStyledString();
}

// The same text as a group room's.
std::string roomMessageFrame(int i)
{
    Json::Value root(Json::objectValue);
    root["stype"] = "roommsg";
    root["room"] = kRoom;
    root["form"] = kPeerName;
    root["fuuid"] = kPeerUuid;
    root["ffd"] = 7;
    root["message"] = "消息 " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog";
    return root.toStyledString();
}

// We and the peer are the room's members.
std::string roomEntered()
{
    Json::Value root(Json::objectValue);
    root["stype"] = "roomMembers";
    root["room"] = kRoom;
    for (const auto &member : {std::make_pair(1, "bench"), std::make_pair(7, kPeerName)}) {
        Json::Value user(Json::objectValue);
        user["fd"] = member.first;
        user["uuid"] = member.first == 7 ? kPeerUuid : "u-bench";
        user["nickname"] = member.second;
        root["arrayUser"].append(user);
    }
    return root.toStyledString();
}

std::string usersFrame(int count, int firstFd)
{
    Json::Value root(Json::objectValue);
    root["stype"] = "onlineClients";
    Json::Value &list = root["arrayUser"];
    list = Json::Value(Json::arrayValue);
    for (int i = 0; i < count; ++i) {
        Json::Value user(Json::objectValue);
        user["fd"] = firstFd + i;
        user["uuid"] = "u-" + std::to_string(i);
        user["nickname"] = "用户 " + std::to_string(i);
        list.append(user);
    }
    return root.toStyledString();
}

std::string peerListed()
{
    Json::Value root(Json::objectValue);
    root["stype"] = "onlineClients";
    Json::Value user(Json::objectValue);
    user["fd"] = 7;
    user["uuid"] = kPeerUuid;
    user["nickname"] = kPeerName;
    root["arrayUser"].append(user);
    return root.toStyledString();
}


struct Result
{
    double seconds = 0;
    double blockMs = 0;
    double showBlockMs = 0; // the hidden window opened afterwards
    // The shown window measuring what the flood scrolled past, afterwards.
    double settleMs = 0;
    double settleBlockMs = 0;
};


void sayGo(int fd)
{
    webSocket_send(fd, "go", 2, 1, WS_KIND_TEXT);
}

// The program itself: what ClientEntry::start builds, without the login dialog.
// `expected` records (messages, or users) end the run; with `room` the
// messages are a group room's.
Result ours(const std::vector<std::string> &prelude, const std::vector<std::string> &flood, bool shown,
            bool history, bool users, int expected, bool room = false)
{
    StubServer server(prelude, flood);
    const int fd = mivo_init("127.0.0.1", server.port());
    if (fd <= 0) {
        std::fprintf(stderr, "no connection to the stub server\n");
        std::exit(1);
    }
    QTemporaryDir folder;
    MIVO_client::setfd(fd);
    auto form = std::make_unique<MainForm>(fd);
    form->setNickname("bench");
    form->openHistory("bench", QString("127.0.0.1:%1").arg(server.port()), history, folder.path());
    form->join("bench");
    form->getLineClient();
    form->show();
    CollapseView *view = form->contactList();

    RoomsView *rooms = form->rooms();
    // The user opens the window the texts go to, as by a click in the list.
    const auto open = [&] {
        if (room)
            rooms->open(kRoom);
        else
            QMetaObject::invokeMethod(view, "onTalkWindowItemClicked", Q_ARG(QString, kPeerUuid));
    };
    if (!users) {
        LoopWait::until([&] { return room ? rooms->window(kRoom) != nullptr : view->user(kPeerUuid) != nullptr; });
        if (shown)
            open();
        QCoreApplication::processEvents();
    }

    int handled = 0;
    ServerConnection *connection = form->connection();
    // Connected after the main form: runs once the form has handed the record on.
    if (users)
        QObject::connect(connection, &ServerConnection::sigAddClient, [&] { ++handled; });
    else if (room)
        QObject::connect(connection, &ServerConnection::sigRoomMessage, [&] { ++handled; });
    else
        QObject::connect(connection, &ServerConnection::sigMessage, [&] { ++handled; });

    BlockMeter meter;
    meter.start();
    const Clock::time_point start = Clock::now();
    sayGo(fd);
    LoopWait::until([&] { return handled >= expected; });
    QCoreApplication::processEvents(); // what the burst left for the next turn
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.blockMs = meter.stopMs();

    if (!users) {
        const chatForm *window = room ? rooms->window(kRoom) : view->user(kPeerUuid)->window;
        if (window == nullptr || window->rows()->rowCount() < expected)
            std::fprintf(stderr, "rows missing\n");
    }
    if (!users && shown) {
        // Rows the flood scrolled past were laid out with an estimate; the
        // window measures them in idle slices and lays itself out again.
        const chatForm *window = room ? rooms->window(kRoom) : view->user(kPeerUuid)->window;
        const auto *delegate = qobject_cast<const ChatRowDelegate *>(
            window->findChild<QListView *>("listWidget")->itemDelegate());
        meter.start();
        QElapsedTimer settle;
        settle.start();
        LoopWait::until([&] { return delegate->estimatedRows() == 0; });
        QCoreApplication::processEvents(); // the layout it queued
        result.settleMs = double(settle.nsecsElapsed()) / 1e6;
        result.settleBlockMs = meter.stopMs();
    }
    if (!users && !shown) {
        // The user opens the window the rows went to, after g_openAfterMs:
        // rows not measured yet are measured now.
        meter.start();
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < g_openAfterMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        open();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        result.showBlockMs = meter.stopMs();
    }
    webSocket_close(fd);
    setObj(nullptr);
    if (form->history() != nullptr)
        form->history()->close();
    QList<chatForm *> windows;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Room windows belong to the rooms page, which goes with the form.
        auto *chat = qobject_cast<chatForm *>(w);
        if (chat != nullptr && qobject_cast<RoomForm *>(w) == nullptr)
            windows << chat;
    }
    qDeleteAll(windows);
    form.reset();
    MIVO_client::setfd(-1);
    return result;
}

// Plain Qt: each frame queued to the GUI thread on its own, read with
// QJsonDocument and appended to a QListWidget of uniform rows, scrolled to
// the bottom once at the end.
QObject *g_plainTarget = nullptr;
std::function<void(const QByteArray &)> g_plainFrame;

int plainData(int, WebsocketData_Type, char *data, unsigned int len)
{
    const QByteArray frame(data, int(len));
    QMetaObject::invokeMethod(g_plainTarget, [frame] { g_plainFrame(frame); }, Qt::QueuedConnection);
    return 0;
}

int ignoreClose(int)
{
    return 0;
}

Result plainQt(const std::vector<std::string> &prelude, const std::vector<std::string> &flood, bool shown,
               bool users, int expected)
{
    StubServer server(prelude, flood);
    QListWidget list;
    list.resize(770, 570);
    // Qt's own fast path for many rows.
    list.setUniformItemSizes(true);
    if (shown)
        list.show();
    QObject target;
    g_plainTarget = &target;
    int handled = 0;
    g_plainFrame = [&](const QByteArray &frame) {
        const QJsonObject root = QJsonDocument::fromJson(frame).object();
        const QString kind = root.value("stype").toString();
        if (kind == "message" || kind == "roommsg") {
            list.addItem(root.value("form").toString() + ": " + root.value("message").toString());
            ++handled;
        } else if (kind == "onlineClients" && users) {
            for (const QJsonValue &user : root.value("arrayUser").toArray()) {
                list.addItem(user.toObject().value("nickname").toString());
                ++handled;
            }
        }
    };
    const int fd = client_init("127.0.0.1", server.port(), "/null", plainData, ignoreClose);
    webSocket_send(fd, "hello", 5, 1, WS_KIND_TEXT);
    QCoreApplication::processEvents();

    BlockMeter meter;
    meter.start();
    const Clock::time_point start = Clock::now();
    sayGo(fd);
    LoopWait::until([&] { return handled >= expected; });
    if (shown)
        list.scrollToBottom();
    QCoreApplication::processEvents();
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.blockMs = meter.stopMs();
    webSocket_close(fd);
    // Whatever is still queued for the target goes before it does.
    QCoreApplication::processEvents();
    g_plainFrame = [](const QByteArray &) {};
    return result;
}

// Floor: frames read with jsoncpp on the library's thread, counted.
std::atomic<int> g_floorCount{0};
std::atomic<bool> g_floorUsers{false};

int floorData(int, WebsocketData_Type, char *data, unsigned int len)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(data, data + len, &root, &errors) || !root.isObject())
        return 0;
    const std::string kind = root.get("stype", "").asString();
    if (kind == "message" || kind == "roommsg")
        ++g_floorCount;
    else if (kind == "onlineClients" && g_floorUsers)
        g_floorCount += int(root["arrayUser"].size());
    return 0;
}

Result floor(const std::vector<std::string> &prelude, const std::vector<std::string> &flood, bool users,
             int expected)
{
    StubServer server(prelude, flood);
    g_floorUsers = users;
    const int fd = client_init("127.0.0.1", server.port(), "/null", floorData, ignoreClose);
    webSocket_send(fd, "hello", 5, 1, WS_KIND_TEXT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_floorCount = 0;
    const Clock::time_point start = Clock::now();
    sayGo(fd);
    while (g_floorCount < expected)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    webSocket_close(fd);
    return result;
}

int intOption(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

bool flag(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("MIVO-bench");
    QCoreApplication::setApplicationName("bench_end_to_end");
    SharedLook::setUp();
    const int messages = intOption(argc, argv, "--messages", 10000);
    const int userCount = intOption(argc, argv, "--users", 10000);
    const bool history = flag(argc, argv, "--history");
    g_openAfterMs = flag(argc, argv, "--open-at-once") ? 0 : 1000;
    const bool room = intOption(argc, argv, "--room", 0) == 1;
    const char *only = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    if (only != nullptr) {
        const bool users = std::strcmp(only, "users") == 0;
        const bool shown = std::strcmp(only, "shown") == 0;
        std::vector<std::string> work;
        if (users)
            work.push_back(usersFrame(userCount, 100));
        else
            for (int i = 0; i < messages; ++i)
                work.push_back(room ? roomMessageFrame(i) : messageFrame(i));
        const int expected = users ? userCount : messages;
        std::vector<std::string> prelude;
        if (!users)
            prelude = room ? std::vector<std::string>{peerListed(), roomEntered()} : std::vector<std::string>{peerListed()};
        const Result a = ours(prelude, work, shown, history, users, expected, room && !users);
        std::fprintf(stderr, "%s: %.0f/s, longest block %.1f ms, opened afterwards %.1f ms", only,
                     expected / a.seconds, a.blockMs, a.showBlockMs);
        if (shown)
            std::fprintf(stderr, ", settled after %.0f ms (longest block %.1f ms)", a.settleMs, a.settleBlockMs);
        std::fprintf(stderr, "\n");
        return 0;
    }

    std::vector<std::string> flood;
    flood.reserve(size_t(messages));
    for (int i = 0; i < messages; ++i)
        flood.push_back(messageFrame(i));
    const std::vector<std::string> prelude{peerListed()};

    std::fprintf(stderr, "%d messages%s, one list of %d users; platform %s\n", messages,
                 history ? " (history kept)" : "", userCount, qPrintable(QGuiApplication::platformName()));
    std::fprintf(stderr, "%-26s %12s %12s %12s %10s %10s %12s %12s\n", "case", "ours/s", "plain Qt/s", "floor/s",
                 "ours/Qt", "ours/floor", "block ms", "Qt block ms");
    for (const bool shown : {false, true}) {
        const Result a = ours(prelude, flood, shown, history, false, messages);
        const Result b = plainQt(prelude, flood, shown, false, messages);
        const Result c = floor(prelude, flood, false, messages);
        const double ra = messages / a.seconds, rb = messages / b.seconds, rc = messages / c.seconds;
        std::fprintf(stderr, "%-26s %12.0f %12.0f %12.0f %10.2f %10.2f %12.1f %12.1f\n",
                     shown ? "messages, shown window" : "messages, hidden window", ra, rb, rc, ra / rb, ra / rc,
                     a.blockMs, b.blockMs);
        if (!shown)
            std::fprintf(stderr, "%-26s %12s %12s %12s %10s %10s %12.1f\n", g_openAfterMs > 0 ? "  then opened after 1 s" : "  then opened at once", "", "", "", "", "",
                         a.showBlockMs);
        else
            std::fprintf(stderr, "  then settled after %.0f ms%*s %12.1f\n", a.settleMs, 52, "", a.settleBlockMs);
    }
    if (room) {
        std::vector<std::string> roomFlood;
        roomFlood.reserve(size_t(messages));
        for (int i = 0; i < messages; ++i)
            roomFlood.push_back(roomMessageFrame(i));
        const std::vector<std::string> roomPrelude{peerListed(), roomEntered()};
        // Each room run right after a one-to-one run, so both meet the same machine.
        for (const bool shown : {false, true}) {
            const Result p = ours(prelude, flood, shown, history, false, messages);
            const Result r = ours(roomPrelude, roomFlood, shown, history, false, messages, true);
            const Result b = plainQt(roomPrelude, roomFlood, shown, false, messages);
            const double rp = messages / p.seconds, rr = messages / r.seconds, rb = messages / b.seconds;
            std::fprintf(stderr, "%-26s %12.0f %12.0f %12s %10.2f %10s %12.1f %12.1f\n",
                         shown ? "room, shown window" : "room, hidden window", rr, rb, "", rr / rb, "", r.blockMs,
                         b.blockMs);
            std::fprintf(stderr, "  room/one-to-one %.2f (one-to-one %.0f/s, block %.1f ms)\n", rr / rp, rp, p.blockMs);
            if (!shown)
                std::fprintf(stderr, "%-26s %12s %12s %12s %10s %10s %12.1f\n", "  then opened", "", "", "", "", "",
                             r.showBlockMs);
        }
    }
    const std::vector<std::string> list{usersFrame(userCount, 100)};
    const Result a = ours({}, list, false, history, true, userCount);
    const Result b = plainQt({}, list, true, true, userCount);
    const Result c = floor({}, list, true, userCount);
    std::fprintf(stderr, "%-26s %12.0f %12.0f %12.0f %10.2f %10.2f %12.1f %12.1f\n", "users in one list",
                 userCount / a.seconds, userCount / b.seconds, userCount / c.seconds, b.seconds / a.seconds,
                 c.seconds / a.seconds, a.blockMs, b.blockMs);
    return 0;
}
