// The connection layer: library callbacks become events that reach the
// registered receiver on the GUI thread, and the requests on the wire, from
// the static request sender and from the server connection.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "chatform.h"
#include "chatrowdelegate.h"
#include "chatrowmodel.h"
#include "deliverytracker.h"
#include "libwebsocket.h"
#include "mivo_client.h"
#include "mivo_event.h"
#include "recordingserver.h"
#include "roomform.h"
#include "serverconnection.h"
#include "testwindow.h"

namespace {

// One recorded event: its type, descriptor, kind, the pointer as delivered, a copy of len bytes,
// whether a zero follows them, and the thread that ran event().
struct Delivery
{
    int type = 0;
    int fd = 0;
    int kind = 0;
    // The pointer itself is kept so a test can check that it is not the buffer handed to the
    // callback.
    const char *data = nullptr;
    QByteArray bytes;
    unsigned int len = 0;
    // True only when data[len] is zero; it stays false when data is null.
    bool terminated = false;
    std::thread::id thread;
};

// Records every event it gets and the thread that delivered it.
class Receiver : public QObject
{
public:
    // Only the two MIVO_Event types are recorded and reported handled; every other event goes to
    // QObject::event so Qt's own handling still runs.
    bool event(QEvent *e) override
    {
        if (e->type() != MIVO_Event::m_WS_event && e->type() != MIVO_Event::m_WS_close)
            return QObject::event(e);
        // Both accepted types are read as MIVO_Event for fd, kind, data and len.
        const auto *ev = static_cast<MIVO_Event *>(e);
        Delivery d;
        d.type = e->type();
        d.fd = ev->fd;
        d.kind = ev->kind;
        d.data = ev->data;
        d.len = ev->len;
        if (ev->data != nullptr) {
            d.bytes = QByteArray(ev->data, int(ev->len));
            // Reads the byte just past len, so this requires the delivered buffer to hold len + 1
            // bytes; frameReachesReceiverOnGuiThread expects that byte to be zero.
            d.terminated = ev->data[ev->len] == '\0';
        }
        // Compared later with the id of the test thread, which is the GUI thread.
        d.thread = std::this_thread::get_id();
        // The lock lets taken run while a delivery is being appended.
        std::lock_guard<std::mutex> lock(mutex);
        deliveries.push_back(d);
        return true;
    }

    // Returns a copy, so QTRY loops can poll it repeatedly without holding the lock.
    std::vector<Delivery> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deliveries;
    }

    std::mutex mutex;
    std::vector<Delivery> deliveries;
};

// Runs fn on a thread of its own, as the library does, and returns that thread's id.
template<typename Fn>
std::thread::id onForeignThread(Fn fn)
{
    // Written inside the thread and read only after join, so the value is set by the time it is
    // returned.
    std::thread::id id;
    std::thread t([&] {
        id = std::this_thread::get_id();
        fn();
    });
    // fn has finished when this returns, so anything it assigned by reference is set; events it
    // posted can still be waiting in the queue.
    t.join();
    return id;
}

// Text that is not a JSON object gives an empty object, so a bad line makes the comparisons fail
// rather than crash.
QJsonObject parsed(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Each value picks one call in send: plain names use the static MIVO_client sender, Window names
// use m_window, Connection names use m_connection.
enum Request {
    SendText,
    SendTextUuid,
    Hi,
    Join,
    GetLineClient,
    WindowHi,
    WindowJoin,
    WindowGetLineClient,
    ConnectionSendText,
    ConnectionSendTextUuid,
    ConnectionSendToAll,
    ConnectionSendToRoom,
    ConnectionEnterRoom,
    ConnectionLeaveRoom,
    ConnectionListRooms,
    ConnectionWatchRooms,
    ConnectionStopWatchingRooms,
};

} // namespace

// Lets Request values sit in a QTest data column.
Q_DECLARE_METATYPE(Request)

class TstClientBridge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void frameReachesReceiverOnGuiThread_data();
    void frameReachesReceiverOnGuiThread();
    void closeEventCarriesOnlyTheDescriptor();
    void receiverRegistration_data();
    void receiverRegistration();
    void initWithoutListenerFails();
    // QtTest runs these slots in declaration order; this one opens m_fd, and every slot after it
    // checks m_fd before using the connection.
    void requestsBeforeSetfdSendNothing();
    void requestKeys_data();
    void requestKeys();
    void chatWindowAddressesThePeersIdentifier();
    void roomWindowsAddressTheirGroup_data();
    void roomWindowsAddressTheirGroup();
    void groupWindowsMeasureTheirOwnRequest_data();
    void groupWindowsMeasureTheirOwnRequest();
    void roomFramesBecomeRecords_data();
    void roomFramesBecomeRecords();
    void scriptedAcks_data();
    void scriptedAcks();
    void honestRetries_data();
    void honestRetries();
    void serverMessagesReachSlotsOnGuiThread();

private:
    // The id of a chat request, 0 for the others.
    quint64 send(Request request, const std::string &a, const std::string &b);
    void say(const QByteArray &text);

    RecordingServer m_server;
    int m_port = 0;
    // Stays -1 until requestsBeforeSetfdSendNothing connects; later slots fail with a message
    // while it is below 1.
    int m_fd = -1;
    // Declared before m_window, so it is built first and destroyed after the window that holds a
    // pointer to it.
    ServerConnection m_connection;
    TestWindow m_window;
};

void TstClientBridge::initTestCase()
{
    // start returns 0 on failure, and that fails the whole run here.
    m_port = m_server.start();
    QVERIFY2(m_port > 0, "the recording server did not start");
    // The window is bound once for every test; the tests expect its fd() to match the descriptor
    // given to MIVO_client::setfd.
    m_window.setConnection(&m_connection);
}

void TstClientBridge::cleanup()
{
    // Runs after each test function and data row, so a receiver that one test registered, often a
    // local about to be destroyed, stays registered no longer than that test.
    setObj(nullptr);
}

void TstClientBridge::frameReachesReceiverOnGuiThread_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("nullSource");
    QTest::addColumn<uint>("len");
    QTest::addColumn<bool>("expectNull");
    QTest::addColumn<QByteArray>("expected");

    // The source is never zero-terminated at len: the copy must add the zero.
    QTest::newRow("text") << QByteArray("abcXYZ") << false << 3u << false << QByteArray("abc");
    // The zero inside the first three bytes must survive, so the copy has to go by length and not
    // stop at the first zero.
    QTest::newRow("embedded zero") << QByteArray("a\0bX", 4) << false << 3u << false << QByteArray("a\0b", 3);
    QTest::newRow("high bytes") << QByteArray("\xff\xfe\x80\x01") << false << 3u << false << QByteArray("\xff\xfe\x80");
    // len 0 with a valid pointer is expected to arrive exactly like a null source: null data and
    // length 0.
    QTest::newRow("no bytes") << QByteArray("abc") << false << 0u << true << QByteArray();
    QTest::newRow("no bytes, null pointer") << QByteArray() << true << 0u << true << QByteArray();
    const QByteArray big(256 * 1024 + 1, 'x');
    // 256 * 1024 + 1 = 262145 source bytes with len 262144, so the byte at len is 'x' and the
    // terminating zero can only come from the copy.
    QTest::newRow("256 KiB") << big << false << uint(big.size() - 1) << false << big.left(big.size() - 1);
}

void TstClientBridge::frameReachesReceiverOnGuiThread()
{
    QFETCH(QByteArray, source);
    QFETCH(bool, nullSource);
    QFETCH(uint, len);
    QFETCH(bool, expectNull);
    QFETCH(QByteArray, expected);

    Receiver receiver;
    setObj(&receiver);
    // nullSource rows pass a null pointer instead of the empty array's buffer.
    char *data = nullSource ? nullptr : source.data();
    int result = -1;
    // The callback runs on a separate thread, as the library's would; its return value is read
    // after the join.
    onForeignThread([&] { result = client_callBack(5, WS_KIND_TEXT, data, len); });
    // The library's buffer is gone once the callback returns.
    source.fill('#');

    QCOMPARE(result, 0);
    // The frame reaches the receiver only through the event loop, which QTRY keeps running for up
    // to 15 s until one delivery is recorded.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.taken().size(), size_t(1), 15000);
    const Delivery d = receiver.taken().front();
    // It must arrive on the test's own thread, not on the thread that ran the callback.
    QVERIFY(d.thread == std::this_thread::get_id());
    QCOMPARE(d.type, MIVO_Event::m_WS_event);
    QCOMPARE(d.fd, 5);
    QCOMPARE(d.kind, int(WS_KIND_TEXT));
    QCOMPARE(d.data == nullptr, expectNull);
    // The delivered length is len, or 0 for the rows expected to come through as null.
    QCOMPARE(d.len, expectNull ? 0u : len);
    if (!expectNull) {
        QVERIFY(d.data != data); // a copy, not the library's buffer
        QVERIFY(d.terminated);
        QCOMPARE(d.bytes, expected);
    }
}

void TstClientBridge::closeEventCarriesOnlyTheDescriptor()
{
    Receiver receiver;
    setObj(&receiver);
    int result = -1;
    // Descriptor 9 differs from the frame tests' 5 and 1, so a matching fd comes from this close.
    onForeignThread([&] { result = client_callCloseed(9); });
    QCOMPARE(result, 0);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.taken().size(), size_t(1), 15000);
    const std::vector<Delivery> got = receiver.taken();
    QCOMPARE(got[0].type, MIVO_Event::m_WS_close);
    QVERIFY(got[0].type != MIVO_Event::m_WS_event);
    QCOMPARE(got[0].fd, 9);
    // A close carries only the descriptor: no kind, data or length.
    QCOMPARE(got[0].kind, 0);
    QVERIFY(got[0].data == nullptr);
    QCOMPARE(got[0].len, 0u);
    QVERIFY(got[0].thread == std::this_thread::get_id());
}

void TstClientBridge::receiverRegistration_data()
{
    // a and b are two receivers; steps run in order after one frame arrived
    // and before it is delivered.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("toA");
    QTest::addColumn<int>("toB");
    // Each row names the receiver that should get the one frame, so registration counts at
    // delivery time, not when the callback ran.
    QTest::newRow("none registered") << "" << 0 << 0;
    QTest::newRow("registered") << "set a" << 1 << 0;
    QTest::newRow("replaced") << "set a,set b" << 0 << 1;
    QTest::newRow("cleared") << "set a,set none" << 0 << 0;
    // Deleting the registered receiver must lose the frame rather than hand it to a destroyed
    // object.
    QTest::newRow("destroyed") << "set a,delete a" << 0 << 0;
    // Deleting a receiver that is not registered leaves a registered.
    QTest::newRow("other destroyed") << "set a,delete b" << 1 << 0;
}

void TstClientBridge::receiverRegistration()
{
    QFETCH(QString, steps);
    QFETCH(int, toA);
    QFETCH(int, toB);
    auto a = std::make_unique<Receiver>();
    auto b = std::make_unique<Receiver>();
    // "{}" is two bytes with len 2; the array's third byte is its terminating zero.
    char bytes[] = "{}";
    int result = -1;
    // The frame arrives before any step of the row, while nothing is registered yet.
    onForeignThread([&] { result = client_callBack(1, WS_KIND_TEXT, bytes, 2); });
    QCOMPARE(result, 0);
    for (const QString &step : steps.split(',', Qt::SkipEmptyParts)) {
        // Every step not ending in " a" targets b; "set none" also picks b but is handled before
        // target is used.
        std::unique_ptr<Receiver> &target = step.endsWith(" a") ? a : b;
        if (step == "set none")
            setObj(nullptr);
        else if (step.startsWith("set"))
            setObj(target.get());
        else
            target.reset();
    }
    // One pass of the event loop is expected to hand the pending frame to whichever receiver is
    // registered now.
    QCoreApplication::processEvents(); // the hand-over
    // A deleted receiver counts as having received nothing.
    QCOMPARE(a ? int(a->taken().size()) : 0, toA);
    QCOMPARE(b ? int(b->taken().size()) : 0, toB);
}

void TstClientBridge::initWithoutListenerFails()
{
    // A port that is bound but not listening refuses connections, and no
    // other process can start listening on it meanwhile.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads back which one it chose.
    addr.sin_port = 0;
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t size = sizeof addr;
    QCOMPARE(::getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &size), 0);
    const int port = ntohs(addr.sin_port);

    Receiver receiver;
    setObj(&receiver);
    // The socket still holds the port while mivo_init runs, so the connect attempt is refused.
    const int fd = mivo_init("127.0.0.1", port);
    ::close(sock);
    // -1 marks the failed connect, and no event may reach the receiver because of it.
    QCOMPARE(fd, -1);
    QVERIFY(receiver.taken().empty());
}

void TstClientBridge::requestsBeforeSetfdSendNothing()
{
    // This connection stays open for every later slot, which checks m_fd before using it.
    m_fd = mivo_init("127.0.0.1", m_port);
    QVERIFY2(m_fd >= 1, "no connection to the recording server");
    // Waits for the server's line starting with OPEN, so the server has accepted the connection
    // before anything is sent.
    QVERIFY(!m_server.next("OPEN").isNull());

    // Nothing has given either a descriptor yet.
    QCOMPARE(MIVO_client::wsfd, -1);
    QCOMPARE(m_window.fd(), -1);
    // The static sender returns nothing to check; the marker below shows that these requests never
    // reached the wire.
    MIVO_client::sendTEXT("bob", "lost");
    MIVO_client::sendTEXT_uuid("u1", "lost");
    // The connection's chat requests report NotSent while no descriptor is set.
    QCOMPARE(m_connection.sendTEXT("bob", "lost").outcome, DeliveryTracker::Outcome::NotSent);
    QCOMPARE(m_connection.sendTEXT_uuid("u1", "lost").outcome, DeliveryTracker::Outcome::NotSent);
    MIVO_client::hi();
    MIVO_client::join("lost");
    MIVO_client::getLineClient();
    m_window.hi();
    m_window.join("lost");
    m_window.getLineClient();

    // Frames on one connection arrive in order: the marker must come first.
    MIVO_client::setfd(m_fd);
    MIVO_client::sendTEXT("marker", "first");
    // Had any earlier request been written, the server would have recorded it first and this line
    // would not name the marker.
    const QJsonObject first = parsed(m_server.nextReceived());
    QCOMPARE(first.value("to").toString(), QStringLiteral("marker"));
    // The window's connection sends on the same descriptor.
    QCOMPARE(m_window.fd(), m_fd);
}

// Dispatches the request. Only the four connection chat requests return their Sent id; every other
// case falls through to 0, which requestKeys reads as no id expected.
quint64 TstClientBridge::send(Request request, const std::string &a, const std::string &b)
{
    switch (request) {
    case SendText: MIVO_client::sendTEXT(a, b); break;
    case SendTextUuid: MIVO_client::sendTEXT_uuid(a, b); break;
    case Hi: MIVO_client::hi(); break;
    case Join: MIVO_client::join(a); break;
    case GetLineClient: MIVO_client::getLineClient(); break;
    case WindowHi: m_window.hi(); break;
    case WindowJoin: m_window.join(a); break;
    case WindowGetLineClient: m_window.getLineClient(); break;
    case ConnectionSendText: return m_connection.sendTEXT(a, b).id;
    case ConnectionSendTextUuid: return m_connection.sendTEXT_uuid(a, b).id;
    case ConnectionSendToAll: return m_connection.sendToAll(b).id;
    case ConnectionSendToRoom: return m_connection.sendToRoom(a, b).id;
    case ConnectionEnterRoom: m_connection.enterRoom(a); break;
    case ConnectionLeaveRoom: m_connection.leaveRoom(a); break;
    case ConnectionListRooms: m_connection.listRooms(); break;
    case ConnectionWatchRooms: m_connection.watchRooms(true); break;
    case ConnectionStopWatchingRooms: m_connection.watchRooms(false); break;
    }
    return 0;
}

// The recording server sends the text back to us.
void TstClientBridge::say(const QByteArray &text)
{
    const QByteArray ask = "say:" + text;
    // Written straight onto the descriptor with webSocket_send as a text frame, without going
    // through the client's request code.
    QVERIFY(webSocket_send(m_fd, ask.constData(), ask.size(), 1, WS_KIND_TEXT) >= 0);
    // Waiting for the RECV line means the server has read the request before the test continues;
    // the echo itself comes back later through the callback.
    QVERIFY(!m_server.nextReceived().isNull());
}

void TstClientBridge::requestKeys_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("expected");

    // Non-ASCII names and a message with quotes, a backslash and a newline check that the JSON
    // escaping survives the trip to the server.
    QTest::newRow("sendTEXT") << SendText << "李雷" << "你好, \"world\"\\\n"
                              << R"({"stype":"to","to":"李雷","message":"你好, \"world\"\\\n"})";
    // Empty recipient and message still produce both keys, with empty strings.
    QTest::newRow("sendTEXT empty") << SendText << "" << "" << R"({"stype":"to","to":"","message":""})";
    QTest::newRow("sendTEXT_uuid") << SendTextUuid << "8f3a-01" << "hi there"
                                   << R"({"stype":"toUUID","toUUID":"8f3a-01","message":"hi there"})";
    // hi takes no arguments; its message text is fixed.
    QTest::newRow("hi") << Hi << "" << "" << R"({"stype":"hi~","message":"hi~,我来啦..."})";
    QTest::newRow("join") << Join << "韩梅梅" << "" << R"({"stype":"join","message":"韩梅梅"})";
    QTest::newRow("getusers") << GetLineClient << "" << "" << R"({"stype":"getusers"})";
    QTest::newRow("window hi") << WindowHi << "" << "" << R"({"stype":"hi~","message":"hi~,我来啦..."})";
    QTest::newRow("window join") << WindowJoin << "ann" << "" << R"({"stype":"join","message":"ann"})";
    QTest::newRow("window getusers") << WindowGetLineClient << "" << "" << R"({"stype":"getusers"})";
    // The connection's chat requests: the same keys plus the id a confirming server acknowledges.
    QTest::newRow("connection sendTEXT") << ConnectionSendText << "李雷" << "hi"
                                         << R"({"stype":"to","to":"李雷","message":"hi"})";
    QTest::newRow("connection sendTEXT_uuid") << ConnectionSendTextUuid << "8f3a-01" << "hi"
                                              << R"({"stype":"toUUID","toUUID":"8f3a-01","message":"hi"})";
    // Group rooms and the text to everyone.
    QTest::newRow("toall") << ConnectionSendToAll << "" << "大家好" << R"({"stype":"toall","message":"大家好"})";
    QTest::newRow("toroom") << ConnectionSendToRoom << "大厅" << "hi \"all\""
                            << R"({"stype":"toroom","room":"大厅","message":"hi \"all\""})";
    QTest::newRow("enter") << ConnectionEnterRoom << "大厅" << "" << R"({"stype":"enter","room":"大厅"})";
    QTest::newRow("leave") << ConnectionLeaveRoom << "大厅" << "" << R"({"stype":"leave","room":"大厅"})";
    QTest::newRow("rooms") << ConnectionListRooms << "" << "" << R"({"stype":"rooms"})";
    // Both watch rows reuse stype "rooms" and differ from the plain list only by the watch flag.
    QTest::newRow("watch rooms") << ConnectionWatchRooms << "" << "" << R"({"stype":"rooms","watch":true})";
    QTest::newRow("stop watching") << ConnectionStopWatchingRooms << "" << "" << R"({"stype":"rooms","watch":false})";
}

void TstClientBridge::requestKeys()
{
    QFETCH(Request, request);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, expected);
    QVERIFY2(m_fd >= 1, "needs the connection of requestsBeforeSetfdSendNothing");

    // Both strings go through toStdString, i.e. as UTF-8, so the server receives the Chinese text
    // as UTF-8.
    const quint64 id = send(request, a.toStdString(), b.toStdString());
    const QString text = m_server.nextReceived();
    QVERIFY2(!text.isNull(), "nothing arrived");
    QJsonObject got = parsed(text);
    // The connection's chat requests carry their id; the static sender's none.
    if (id != 0)
        QCOMPARE(got.take("id").toString(), QString::number(id));
    else
        QVERIFY(!got.contains("id"));
    // The connection's joins name this run, so the server knows a message sent again.
    if (request == WindowJoin)
        QCOMPARE(got.take("instance").toString(), QString::fromStdString(m_connection.instance()));
    QCOMPARE(got, QJsonDocument::fromJson(expected.toUtf8()).object());
    // Styled: one member per line, ending with a line feed.
    QVERIFY(text.endsWith('\n'));
    // A styled object with n members has n + 2 line feeds: one after the opening brace, one per
    // member, one after the closing brace. {"stype":"getusers"} has 1 member and 3 line feeds;
    // parsed(text) is used because got has had keys taken out.
    QCOMPARE(text.count('\n'), parsed(text).size() + 2);
}

void TstClientBridge::chatWindowAddressesThePeersIdentifier()
{
    QVERIFY2(m_fd >= 1, "needs the connection of requestsBeforeSetfdSendNothing");
    // The window is given the nickname bob and the identifier uuid-of-bob; the request must
    // address the identifier with toUUID, not the nickname.
    chatForm window("bob", "uuid-of-bob", nullptr);
    window.setConnection(&m_connection);
    window.findChild<QTextEdit *>("textEdit")->setPlainText("only for this bob");
    QTest::mouseClick(window.findChild<QPushButton *>("pushButton"), Qt::LeftButton);

    QJsonObject got = parsed(m_server.nextReceived());
    // The id differs per request, so only its presence is checked before the other keys are
    // compared.
    QVERIFY(!got.take("id").toString().isEmpty());
    QCOMPARE(got, QJsonDocument::fromJson(
                      R"({"stype":"toUUID","toUUID":"uuid-of-bob","message":"only for this bob"})")
                      .object());
}

void TstClientBridge::roomWindowsAddressTheirGroup_data()
{
    QTest::addColumn<QString>("room"); // empty: the window for everyone
    QTest::addColumn<QString>("expected");
    QTest::newRow("room") << "大厅" << R"({"stype":"toroom","room":"大厅","message":"for the group"})";
    QTest::newRow("everyone") << "" << R"({"stype":"toall","message":"for the group"})";
}

void TstClientBridge::roomWindowsAddressTheirGroup()
{
    QFETCH(QString, room);
    QFETCH(QString, expected);
    QVERIFY2(m_fd >= 1, "needs the connection of requestsBeforeSetfdSendNothing");
    // An empty room name makes the window for everyone, which sends toall instead of toroom.
    RoomForm window(room, &m_connection);
    window.show();
    window.findChild<QTextEdit *>("textEdit")->setPlainText("for the group");
    QTest::mouseClick(window.findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    QJsonObject got = parsed(m_server.nextReceived());
    QVERIFY(!got.take("id").toString().isEmpty());
    QCOMPARE(got, QJsonDocument::fromJson(expected.toUtf8()).object());
    // A room is left from its window; everyone's window has nothing to leave.
    if (window.leaveButton() == nullptr)
        return;
    QTest::mouseClick(window.leaveButton(), Qt::LeftButton);
    // Leaving hides the window and then sends a leave for its room.
    QVERIFY(!window.isVisible());
    QCOMPARE(parsed(m_server.nextReceived()), QJsonDocument::fromJson(R"({"stype":"leave","room":"大厅"})").object());
}

// The size check before sending measures the request the window sends: a
// room's name and key, or a text to everyone without a recipient. At the
// server's limit it goes, one byte over it stays in the input.
void TstClientBridge::groupWindowsMeasureTheirOwnRequest_data()
{
    QTest::addColumn<QString>("room"); // empty: the window for everyone
    QTest::addColumn<int>("over");     // bytes over the limit
    // 64 ASCII characters are 64 bytes in UTF-8, against the 6 bytes of the two-character name 大厅.
    const QString longest(64, 'n');
    QTest::newRow("room at the limit") << "大厅" << 0;
    QTest::newRow("room one byte over") << "大厅" << 1;
    QTest::newRow("64-byte room name at the limit") << longest << 0;
    QTest::newRow("64-byte room name one byte over") << longest << 1;
    QTest::newRow("everyone at the limit") << "" << 0;
    QTest::newRow("everyone one byte over") << "" << 1;
}

void TstClientBridge::groupWindowsMeasureTheirOwnRequest()
{
    QFETCH(QString, room);
    QFETCH(int, over);
    QVERIFY2(m_fd >= 1, "needs the connection of requestsBeforeSetfdSendNothing");
    // The connection must be the registered receiver for the echoed Hi~ frame to reach it and set
    // its limit.
    setObj(&m_connection);
    const qint64 limit = 1000;
    // The echoed greeting carries maxMessage 1000, which the connection takes as the server's
    // limit.
    say(R"({"stype":"Hi~","message":"Welcome","maxMessage":1000})");
    QTRY_COMPARE_WITH_TIMEOUT(m_connection.maxMessage(), limit, 15000);

    RoomForm window(room, &m_connection);
    window.show();
    // The size of this window's request with an empty message: the room name and keys, or the text
    // for everyone.
    const qint64 empty = m_connection.groupRequestBytes(room.toStdString(), "");
    // One-byte 'b' characters fill the rest, so the request is exactly limit + over bytes; e.g.
    // with an empty request of 60 bytes, 940 characters reach 1000 and 941 go one over.
    const QString text(int(limit - empty + over), 'b');
    auto *input = window.findChild<QTextEdit *>("textEdit");
    input->setPlainText(text);
    QTest::mouseClick(window.findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    auto *note = window.findChild<QLabel *>("sizeNote");
    if (over == 0) {
        const QString got = m_server.nextReceived();
        // The text the server recorded must be exactly 1000 bytes in UTF-8.
        QCOMPARE(qint64(got.toUtf8().size()), limit);
        QCOMPARE(parsed(got).value("message").toString(), text);
        QVERIFY(!note->isVisible());
    } else {
        QVERIFY(note->isVisible());
        // The note must name the measured size, 1001 here.
        QVERIFY2(note->text().contains(QString::number(limit + 1)), qPrintable(note->text()));
        // The rejected text stays in the input unchanged.
        QCOMPARE(input->toPlainText(), text);
        // Nothing went before the marker.
        MIVO_client::sendTEXT("marker", "after");
        QCOMPARE(parsed(m_server.nextReceived()).value("to").toString(), QString("marker"));
    }
    // A greeting without maxMessage puts the default limit back, so later slots see
    // kDefaultMaxMessage again.
    say(R"({"stype":"Hi~","message":"Welcome"})");
    QTRY_COMPARE_WITH_TIMEOUT(m_connection.maxMessage(), ServerConnection::kDefaultMaxMessage, 15000);
    setObj(nullptr);
}

void TstClientBridge::roomFramesBecomeRecords_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QStringList>("records");
    // The bare 7 in arrayUser is not a user object and is skipped; only ann and bob remain.
    QTest::newRow("members") << QByteArray(R"({"stype":"roomMembers","room":"大厅","arrayUser":[)"
                                           R"({"fd":1,"uuid":"u1","nickname":"ann"},7,{"fd":2,"uuid":"u2","nickname":"bob"}]})")
                             << QStringList{"members|大厅|ann,bob"};
    QTest::newRow("join") << QByteArray(R"({"stype":"roomjoin","room":"r","arrayUser":[{"fd":3,"uuid":"u3","nickname":"cy"}]})")
                          << QStringList{"join|r|cy"};
    QTest::newRow("leave") << QByteArray(R"({"stype":"roomleave","room":"r","arrayUser":[{"fd":3,"uuid":"u3","nickname":"cy"}]})")
                           << QStringList{"leave|r|cy"};
    // A notice without a room emits no signal at all.
    QTest::newRow("notice without a room") << QByteArray(R"({"stype":"roomjoin","arrayUser":[]})") << QStringList();
    QTest::newRow("room text") << QByteArray(R"({"stype":"roommsg","room":"r","form":"ann","fuuid":"u1","ffd":1,"message":"hi"})")
                               << QStringList{"roommsg|r|ann|hi"};
    QTest::newRow("room text without a room") << QByteArray(R"({"stype":"roommsg","form":"ann","message":"hi"})")
                                              << QStringList();
    // scope "all" turns a message into sigMessageToAll; the same message without scope becomes
    // sigMessage.
    QTest::newRow("to everyone") << QByteArray(R"({"stype":"message","form":"ann","fuuid":"u1","ffd":1,"message":"hi","scope":"all"})")
                                 << QStringList{"toall|ann|hi"};
    QTest::newRow("private") << QByteArray(R"({"stype":"message","form":"ann","fuuid":"u1","ffd":1,"message":"hi"})")
                             << QStringList{"private|ann|hi"};
    // Entries that are not objects, or that lack a room, are dropped; members that is not a number
    // counts as 0, so b shows 0.
    QTest::newRow("room list") << QByteArray(R"({"stype":"roomList","arrayRoom":[{"room":"a","members":2},"x",{"members":1},{"room":"b","members":"many"}]})")
                               << QStringList{"list|a:2,b:0"};
    // A room with 0 members is still reported; the empty array entry is dropped.
    QTest::newRow("changed counts") << QByteArray(R"({"stype":"roomCounts","arrayRoom":[{"room":"a","members":3},[],{"room":"gone","members":0}]})")
                                    << QStringList{"counts|a:3,gone:0"};
    // An object where the array should be gives an empty list, but the signal still fires.
    QTest::newRow("counts without a list") << QByteArray(R"({"stype":"roomCounts","arrayRoom":{"room":"a"}})")
                                           << QStringList{"counts|"};
}

void TstClientBridge::roomFramesBecomeRecords()
{
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, records);
    QVERIFY2(m_fd >= 1, "needs the connection of requestsBeforeSetfdSendNothing");
    setObj(&m_connection);
    QStringList got;
    const auto names = [](const RoomUsers &notice) {
        QStringList nicks;
        for (const clientItem &user : notice.users)
            nicks << user.nickname;
        return notice.room + "|" + nicks.join(',');
    };
    // scope is the context of every connection below, so they end when it is destroyed and cannot
    // fire into this test's locals after it returns.
    QObject scope;
    connect(&m_connection, &ServerConnection::sigRoomMembers, &scope, [&](RoomUsers n) { got << "members|" + names(n); });
    connect(&m_connection, &ServerConnection::sigRoomJoin, &scope, [&](RoomUsers n) { got << "join|" + names(n); });
    connect(&m_connection, &ServerConnection::sigRoomLeave, &scope, [&](RoomUsers n) { got << "leave|" + names(n); });
    connect(&m_connection, &ServerConnection::sigRoomMessage, &scope,
            [&](QString room, WS_MESSAGE m) { got << "roommsg|" + room + "|" + m.form + "|" + m.message; });
    connect(&m_connection, &ServerConnection::sigMessageToAll, &scope,
            [&](WS_MESSAGE m) { got << "toall|" + m.form + "|" + m.message; });
    connect(&m_connection, &ServerConnection::sigMessage, &scope,
            [&](WS_MESSAGE m) { got << "private|" + m.form + "|" + m.message; });
    const auto listed = [](const QVector<roomItem> &rooms) {
        QStringList named;
        for (const roomItem &room : rooms)
            named << room.room + ":" + QString::number(room.members);
        return named.join(',');
    };
    connect(&m_connection, &ServerConnection::sigRoomList, &scope, [&](QVector<roomItem> rooms) { got << "list|" + listed(rooms); });
    connect(&m_connection, &ServerConnection::sigRoomCounts, &scope, [&](QVector<roomItem> rooms) { got << "counts|" + listed(rooms); });
    // Each row's frame is echoed by the server and comes back through the registered connection.
    say(frame);
    // A marker after the frame: once it is read, the frame was too.
    say(R"({"stype":"roomList","arrayRoom":[]})");
    // Expects the row's records followed by "list|" from the marker, in that order, so an extra or
    // misordered signal fails the comparison.
    QTRY_COMPARE_WITH_TIMEOUT(got, records + QStringList{"list|"}, 15000);
    setObj(nullptr);
}

void TstClientBridge::scriptedAcks_data()
{
    QTest::addColumn<QString>("ack");  // %1 is the request's id; empty: none
    QTest::addColumn<DeliveryTracker::Outcome>("outcome");

    QTest::newRow("reached one") << R"({"stype":"ack","id":"%1","count":1})"
                                 << DeliveryTracker::Outcome::Delivered;
    // A count of 0 means the server reached nobody, which settles as Unreached rather than
    // Delivered.
    QTest::newRow("reached nobody") << R"({"stype":"ack","id":"%1","count":0})"
                                    << DeliveryTracker::Outcome::Unreached;
    // An unquoted numeric id must be matched like the quoted one.
    QTest::newRow("id as a number") << R"({"stype":"ack","id":%1,"count":3})"
                                    << DeliveryTracker::Outcome::Delivered;
    // With no ack the tracker settles through its timeouts, as HandedOff.
    QTest::newRow("server without acks") << "" << DeliveryTracker::Outcome::HandedOff;
}

void TstClientBridge::scriptedAcks()
{
    QFETCH(QString, ack);
    QFETCH(DeliveryTracker::Outcome, outcome);
    QVERIFY2(m_fd >= 1, "needs the connection of requestsBeforeSetfdSendNothing");
    setObj(&m_connection);

    // Each row as on a fresh connection, with a probe short enough to wait for.
    DeliveryTracker *tracker = m_connection.delivery();
    tracker->connectionLost();
    // Both timeouts at 50 ms let the row without an ack settle quickly; the defaults are put back
    // at the end.
    tracker->setTimeouts(50, 50);
    QSignalSpy settled(tracker, &DeliveryTracker::sigSettled);

    const ServerConnection::Sent sent = m_connection.sendTEXT_uuid("u9", "are you there");
    // A chat request sent on a live descriptor starts out Pending.
    QCOMPARE(sent.outcome, DeliveryTracker::Outcome::Pending);
    // The id on the wire is the decimal string of sent.id.
    QCOMPARE(parsed(m_server.nextReceived()).value("id").toString(), QString::number(sent.id));
    if (!ack.isEmpty())
        say(ack.arg(sent.id).toUtf8());

    // Exactly one settlement is expected for the one request.
    QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, 15000);
    QCOMPARE(settled.at(0).at(0).value<quint64>(), sent.id);
    QCOMPARE(settled.at(0).at(1).value<DeliveryTracker::Outcome>(), outcome);
    // Puts the default timeouts back for the slots that follow.
    tracker->setTimeouts(DeliveryTracker::kProbeMs, DeliveryTracker::kAckTimeoutMs);
}

namespace {
// Whether the own row shows the tick: blue strokes where its mark goes.
bool tickShown(chatForm &form, int row)
{
    auto *view = form.findChild<QListView *>("listWidget");
    auto *delegate = qobject_cast<ChatRowDelegate *>(view->itemDelegate());
    // The row's rectangle in viewport coordinates.
    const QRect at = view->visualRect(form.rows()->index(row));
    // markRect gets the viewport rectangle shifted so that the row's top-left is the origin, which
    // gives the mark in row coordinates; translating back places it in the grabbed image.
    const QRect mark = delegate->markRect(row, QRectF(view->viewport()->rect()).translated(-at.topLeft()))
                           .translated(at.topLeft());
    const QImage shot = view->viewport()->grab().toImage();
    int blue = 0;
    for (int y = mark.top(); y <= mark.bottom(); ++y)
        for (int x = mark.left(); x <= mark.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The tick's own blue; the spinner's blues are other shades.
            blue += qAbs(c.red() - 75) < 30 && qAbs(c.green() - 164) < 30 && qAbs(c.blue() - 242) < 20 ? 1 : 0;
        }
    // At least four matching pixels count as the tick, so a single stray pixel of a similar colour
    // does not.
    return blue >= 4;
}
} // namespace

// What the user sees of a message whose confirmation comes late or never,
// and what the server sees of a retry. Steps, separated by blanks:
//   s  type a text and press 发送        a  the server confirms the last one (count 1)
//   f  wait for the row's "!"            h  wait until the row stops sending unconfirmed
//   c  click the "!"
void TstClientBridge::honestRetries_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("confirming"); // a confirmed message went first
    QTest::addColumn<int>("copies");      // of the text on the wire, all with one id
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("tick");

    // Confirming rows first get an ack for another message, so the tracker is in Confirming mode
    // before the text under test is sent.
    QTest::newRow("confirmed at once") << "s a" << true << 1 << false << true;
    QTest::newRow("still waiting: no tick") << "s" << true << 1 << false << false;
    QTest::newRow("late ack turns ! into sent") << "s f a" << true << 1 << false << true;
    QTest::newRow("retry keeps the id") << "s f c a" << true << 2 << false << true;
    QTest::newRow("retry not yet confirmed") << "s f c f" << true << 2 << true << false;
    // The tracker has seen no confirmation here; "h" waits until the row stops sending, and no
    // tick shows.
    QTest::newRow("server that never confirms: no tick") << "s h" << false << 1 << false << false;
    // A late ack still marks the row confirmed and draws the tick.
    QTest::newRow("its late ack still earns one") << "s h a" << false << 1 << false << true;
}

void TstClientBridge::honestRetries()
{
    QFETCH(QString, steps);
    QFETCH(bool, confirming);
    QFETCH(int, copies);
    QFETCH(bool, failed);
    QFETCH(bool, tick);
    QVERIFY2(m_fd >= 1, "needs the connection of requestsBeforeSetfdSendNothing");
    setObj(&m_connection);
    DeliveryTracker *tracker = m_connection.delivery();
    // The tracker is reset and its timeouts shortened as in scriptedAcks, so f and h do not wait
    // long.
    tracker->connectionLost();
    tracker->setTimeouts(50, 50);
    QSignalSpy settled(tracker, &DeliveryTracker::sigSettled);

    chatForm form("bob", "uuid-of-bob", nullptr);
    form.setConnection(&m_connection);
    form.show();
    // The list must be shown and painted for tickShown and for clicking at the mark.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *view = form.findChild<QListView *>("listWidget");
    auto *delegate = qobject_cast<ChatRowDelegate *>(view->itemDelegate());
    auto typeAndSend = [&](const QString &text) {
        form.findChild<QTextEdit *>("textEdit")->setPlainText(text);
        form.findChild<QPushButton *>("pushButton")->click();
    };
    if (confirming) {
        typeAndSend("first");
        // The first message's id is read off the wire so the ack can name it.
        const QString id = parsed(m_server.nextReceived()).value("id").toString();
        say(QString(R"({"stype":"ack","id":"%1","count":1})").arg(id).toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(tracker->mode(), DeliveryTracker::Mode::Confirming, 15000);
    }

    // The data tag makes the text unique per row, so a copy left over from an earlier row cannot
    // match.
    const QString text = QString("under test %1").arg(QTest::currentDataTag());
    QStringList ids;
    int row = -1;
    for (const QString &step : steps.split(' ')) {
        if (step == "s") {
            typeAndSend(text);
            // The new message is the last row of the list.
            row = form.rows()->rowCount() - 1;
        } else if (step == "f") {
            // Waits until the row records a failure, which the 50 ms timeouts bring about quickly.
            QTRY_VERIFY_WITH_TIMEOUT(!form.rows()->at(row).failure.isEmpty(), 15000);
        } else if (step == "h") {
            QTRY_VERIFY_WITH_TIMEOUT(!form.rows()->at(row).sending(), 15000);
        } else if (step == "a") {
            const int before = settled.count();
            // Acks the id of the latest copy; a retry keeps its id, so this also confirms the
            // first send.
            say(QString(R"({"stype":"ack","id":"%1","count":1})").arg(ids.last()).toUtf8());
            QTRY_VERIFY_WITH_TIMEOUT(settled.count() > before, 15000);
        } else if (step == "c") {
            // Lets pending layout and painting run so visualRect and markRect match the row as
            // drawn now.
            QCoreApplication::processEvents();
            const QRect at = view->visualRect(form.rows()->index(row));
            const QPoint mark =
                at.topLeft()
                + delegate->markRect(row, QRectF(view->viewport()->rect()).translated(-at.topLeft())).center();
            // Clicks the centre of the mark, where the "!" is drawn after a failure.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark);
        }
        // Each send and each click on "!" must put one copy of the text on the wire; its id is
        // collected.
        if (step == "s" || step == "c") {
            const QJsonObject got = parsed(m_server.nextReceived());
            QCOMPARE(got.value("message").toString(), text);
            ids << got.value("id").toString();
        }
    }
    QCOMPARE(ids.size(), copies);
    // Every copy must carry the first copy's id, e.g. "s f c a" gives two equal ids.
    QCOMPARE(ids.count(ids.first()), copies);
    const ChatRow &r = form.rows()->at(row);
    QCOMPARE(!r.failure.isEmpty(), failed);
    QCOMPARE(r.confirmed, tick);
    // Lets the row repaint before its pixels are grabbed.
    QCoreApplication::processEvents();
    // A row still sending shows the spinner in the mark's place.
    if (!r.sending())
        QCOMPARE(tickShown(form, row), tick);
    tracker->setTimeouts(DeliveryTracker::kProbeMs, DeliveryTracker::kAckTimeoutMs);
}

void TstClientBridge::serverMessagesReachSlotsOnGuiThread()
{
    QVERIFY2(m_fd >= 1, "needs the connection of requestsBeforeSetfdSendNothing");
    setObj(&m_connection);
    m_window.clear();
    // onlineClients with two users is expected to become one add record per user, in order.
    const QByteArray ask = R"(say:{"stype":"onlineClients","arrayUser":[)"
                           R"({"fd":1,"uuid":"u1","nickname":"ann"},{"fd":2,"uuid":"u2","nickname":"bob"}]})";
    QVERIFY(webSocket_send(m_fd, ask.constData(), ask.size(), 1, WS_KIND_TEXT) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_window.records(), QStringList({"add|1|u1|ann", "add|2|u2|bob"}), 15000);
    // Every slot so far ran on the GUI thread.
    QVERIFY(!m_window.slotOffGuiThread());

    // The end of the connection reaches onCloseWS.
    QVERIFY(webSocket_send(m_fd, "bye", 3, 1, WS_KIND_TEXT) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_window.records().contains("close"), 15000);
    // Clears the static sender's descriptor now that the connection has ended.
    MIVO_client::setfd(-1);
}

// Runs the private slots in declaration order, with an application object so widgets can be
// created.
QTEST_MAIN(TstClientBridge)
#include "tst_clientbridge.moc"
