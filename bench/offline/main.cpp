// A login with many kept texts waiting, into chat_client, through the real
// chat_server and its store. bob (an account) sends TEXTS texts to alice (an
// account) while she is away; the server keeps them. Then alice logs in and
// they come to her as her join's first frames:
//   ours   - the program itself (library thread, event bridge, server
//            connection, main form, contact list, a chat window for bob,
//            rows, history kept on its writer thread);
//   floor  - the same library, the same login and frames, read with jsoncpp
//            on the library's thread, no GUI.
// Each is measured on texts kept afresh. Prints the time from the join to
// the last text handed on, the ratio, and the longest time the GUI thread was
// blocked (the longest gap between ticks of a 1 ms timer) from the join until
// the history has written every row.
//
//   xvfb-run -a taskset -c 4,5 build/bin/bench_offline_login build/bin/chat_server build/bin/chat_passwd \
//       [--texts N] [--server-cpus 0,1] > /dev/null
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "blockmeter.h"
#include "chatform.h"
#include "chatrowmodel.h"
#include "chatserver.h"
#include "collapseview.h"
#include "historystore.h"
#include "libwebsocket.h"
#include "loopwait.h"
#include "mainform.h"
#include "mivo_client.h"
#include "serverconnection.h"
#include "sharedlook.h"

namespace {

using Clock = std::chrono::steady_clock;

// Texts bob has in flight before he waits for acks.
const int kWindow = 256;

std::string compact(const Json::Value &v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

std::string joinFrame(const char *name, const char *password)
{
    Json::Value root(Json::objectValue);
    root["stype"] = "join";
    root["message"] = name;
    root["password"] = password;
    return compact(root);
}

bool parse(const char *data, unsigned int len, Json::Value &root)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(data, data + len, &root, &errors) && root.isObject();
}

std::atomic<int> g_acks{0};
std::atomic<int> g_stored{0};
std::atomic<int> g_floorTexts{0};

int bobData(int, WebsocketData_Type, char *data, unsigned int len)
{
    Json::Value root;
    if (parse(data, len, root) && root.get("stype", "").asString() == "ack") {
        if (root.get("stored", 0).asInt() == 1)
            ++g_stored;
        ++g_acks;
    }
    return 0;
}

int floorData(int, WebsocketData_Type, char *data, unsigned int len)
{
    Json::Value root;
    if (parse(data, len, root) && root.get("stype", "").asString() == "message")
        ++g_floorTexts;
    return 0;
}

int ignoreClose(int)
{
    return 0;
}

void send(int fd, const std::string &text)
{
    webSocket_send(fd, text.data(), int(text.size()), 1, WS_KIND_TEXT);
}

// bob keeps `texts` texts for alice; false when the server did not keep them all.
bool keepTexts(int port, int texts)
{
    g_acks = 0;
    g_stored = 0;
    const int fd = client_init("127.0.0.1", port, "/null", bobData, ignoreClose);
    if (fd <= 0)
        return false;
    send(fd, joinFrame("bob", "bobpw"));
    Clock::time_point progress = Clock::now();
    int lastAcks = 0;
    for (int sent = 0; sent < texts;) {
        if (sent - g_acks >= kWindow) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (g_acks != lastAcks) {
                lastAcks = g_acks;
                progress = Clock::now();
            } else if (Clock::now() - progress > std::chrono::seconds(30)) {
                std::fprintf(stderr, "keeping stalled: %d sent, %d acks, %d stored\n", sent, int(g_acks),
                             int(g_stored));
                return false;
            }
            continue;
        }
        Json::Value root(Json::objectValue);
        root["stype"] = "to";
        root["to"] = "alice";
        root["message"] = "离线消息 " + std::to_string(sent) + ": the quick brown fox jumps over the lazy dog";
        root["id"] = "k" + std::to_string(sent);
        send(fd, compact(root));
        ++sent;
    }
    while (g_acks < texts && Clock::now() - progress < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    webSocket_close(fd);
    return g_stored == texts;
}



struct Result
{
    double seconds = 0;
    double blockMs = 0;
    int rows = 0;
};

// alice's login in the program itself, history kept.
Result ours(int port, int texts)
{
    QTemporaryDir folder;
    const int fd = mivo_init("127.0.0.1", port);
    if (fd <= 0)
        return {};
    MIVO_client::setfd(fd);
    auto form = std::make_unique<MainForm>(fd);
    form->setNickname("alice");
    form->openHistory("alice", QString("127.0.0.1:%1").arg(port), true, folder.path());
    form->show();
    QCoreApplication::processEvents();
    int handled = 0;
    ServerConnection *connection = form->connection();
    // Connected after the main form: runs once the form has handed the text on.
    QObject::connect(connection, &ServerConnection::sigMessage, [&] { ++handled; });

    BlockMeter meter;
    meter.start();
    const Clock::time_point start = Clock::now();
    connection->join("alice", "alicepw");
    connection->getLineClient();
    LoopWait::until([&] { return handled >= texts; });
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Until every row is written, which goes on behind the last text.
    LoopWait::until([&] { return form->history()->pendingCount() == 0; });
    QCoreApplication::processEvents();
    result.blockMs = meter.stopMs();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *chat = qobject_cast<chatForm *>(w))
            result.rows += chat->rows()->rowCount();
    }
    webSocket_close(fd);
    setObj(nullptr);
    form->history()->close();
    QList<chatForm *> windows;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *chat = qobject_cast<chatForm *>(w))
            windows << chat;
    }
    qDeleteAll(windows);
    form.reset();
    MIVO_client::setfd(-1);
    return result;
}

Result floorLogin(int port, int texts)
{
    g_floorTexts = 0;
    const int fd = client_init("127.0.0.1", port, "/null", floorData, ignoreClose);
    if (fd <= 0)
        return {};
    const Clock::time_point start = Clock::now();
    send(fd, joinFrame("alice", "alicepw"));
    while (g_floorTexts < texts && Clock::now() - start < std::chrono::seconds(300))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (g_floorTexts < texts)
        std::fprintf(stderr, "floor: only %d of %d texts came\n", int(g_floorTexts), texts);
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.rows = g_floorTexts;
    webSocket_close(fd);
    return result;
}

bool makeAccounts(const QString &passwd, const QString &path)
{
    for (const char *name : {"alice", "bob"}) {
        QProcess p;
        QStringList args;
        if (!QFile::exists(path))
            args << "-c";
        args << path << name;
        p.start(passwd, args);
        p.write((std::string(name) + "pw\n").c_str());
        p.closeWriteChannel();
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SharedLook::setUp();
    QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s CHAT_SERVER CHAT_PASSWD [--texts N] [--server-cpus LIST]\n", argv[0]);
        return 2;
    }
    const QString server = args[1];
    const QString passwd = args[2];
    int texts = 100000;
    QString serverCpus = "0,1";
    for (int i = 3; i + 1 < args.size(); i += 2) {
        if (args[i] == "--texts")
            texts = args[i + 1].toInt();
        else if (args[i] == "--server-cpus")
            serverCpus = args[i + 1];
    }
    QTemporaryDir dir;
    const QString accounts = dir.filePath("accounts");
    if (!makeAccounts(passwd, accounts)) {
        std::fprintf(stderr, "chat_passwd failed\n");
        return 1;
    }
    // The server on CPUs of its own.
    const QString wrapper = dir.filePath("pinned");
    {
        QFile f(wrapper);
        f.open(QIODevice::WriteOnly);
        f.write(QString("#!/bin/sh\nexec taskset -c %1 %2 \"$@\"\n").arg(serverCpus, server).toUtf8());
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    const auto run = [&](const char *name, int texts, const std::function<Result(int)> &login) {
        const QString store = dir.filePath(QString("store-%1.db").arg(name));
        ChatServer chat(wrapper.toStdString(),
                        {"--quiet", "--password-file", accounts.toStdString(), "--store", store.toStdString(),
                         "--rate-limit", "1000000,1000000", "--offline-max-count", std::to_string(texts),
                         "--offline-max-bytes", std::to_string(1LL << 30)});
        if (chat.port() == 0) {
            std::fprintf(stderr, "chat_server did not start\n");
            std::exit(1);
        }
        if (!keepTexts(chat.port(), texts)) {
            std::fprintf(stderr, "the server did not keep every text\n");
            std::exit(1);
        }
        const Result r = login(chat.port());
        chat.stopWith(SIGTERM);
        return r;
    };
    // The first login of a process pays for warming up (the password check's first use among others).
    const int few = std::min(texts, 1000);
    run("warm-up", few, [&](int port) { return floorLogin(port, few); });
    const Result floor = run("floor", texts, [&](int port) { return floorLogin(port, texts); });
    const Result our = run("ours", texts, [&](int port) { return ours(port, texts); });
    std::fprintf(stderr, "%d kept texts for alice at her login; platform %s\n", texts,
                 qPrintable(QGuiApplication::platformName()));
    std::fprintf(stderr, "floor (library + jsoncpp, no GUI): last text after %.2f s\n", floor.seconds);
    std::fprintf(stderr, "ours (chat_client, history kept):  last text after %.2f s (%d rows shown); "
                         "ratio %.2f; longest GUI block %.1f ms\n",
                 our.seconds, our.rows, our.seconds / floor.seconds, our.blockMs);
    return 0;
}
