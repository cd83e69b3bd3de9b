// Server messages through the connection: the trace on standard output and
// the records it emits, in order; and the window handed the connection as
// their receiver.
#include <atomic>
#include <thread>

#include <QtTest>

#include "libwebsocket.h"
#include "mivo_client.h"
#include "mivo_event.h"
#include "serverconnection.h"
#include "stdoutcapture.h"
#include "testtime.h"
#include "testwindow.h"

namespace {
// Marks the end of a case: queued signals arrive in emission order.
const QByteArray kSentinel = R"({"stype":"newjoin","arrayUser":[{"fd":-1,"uuid":"end","nickname":"end"}]})";
// The record any receiver forms from kSentinel's single user, fd -1 with uuid and nickname both
// "end"; once it shows up, every frame sent before the sentinel has been handled.
const QString kSentinelRecord = QStringLiteral("add|-1|end|end");

// Runs client_callBack on a thread of its own with descriptor 3 and text kind, then joins, so the
// frame enters off the GUI thread as the library would deliver it; returns what the callback
// returned.
int deliverOnLibraryThread(const QByteArray &frame)
{
    // A modifiable copy so data() can be handed to the callback; it lives until after join, so the
    // thread never reads freed bytes.
    QByteArray copy = frame; // not zero-terminated as far as the callback knows
    int result = -1;
    // Capturing by reference is sound only because join comes before return.
    std::thread t([&] { result = client_callBack(3, WS_KIND_TEXT, copy.data(), unsigned(copy.size())); });
    t.join();
    return result;
}

// Builds depth openings followed by depth closings: nested(3, "[", "]") gives "[[[]]]".
QByteArray nested(int depth, const QByteArray &open, const QByteArray &close)
{
    return open.repeated(depth) + close.repeated(depth);
}

// A connection's records as "add|fd|uuid|nickname", "drop|...", "msg|ffd|form|fuuid|message".
class RecordRecorder : public QObject
{
public:
    // Each signal goes to a lambda whose context is this recorder, so the connections end when the
    // recorder is destroyed.
    explicit RecordRecorder(ServerConnection *connection)
    {
        connect(connection, &ServerConnection::sigAddClient, this, [this](const clientItem &item) { user("add", item); });
        connect(connection, &ServerConnection::sigDropClient, this, [this](const clientItem &item) { user("drop", item); });
        connect(connection, &ServerConnection::sigMessage, this, [this](const WS_MESSAGE &msg) {
            // The ffd goes in first; then the three strings are filled in by one multi-argument
            // arg call, so a form or message containing "%3" is kept as text and not substituted
            // again.
            records << QStringLiteral("msg|%1|%2|%3|%4").arg(msg.ffd).arg(msg.form, msg.fuuid, msg.message);
        });
    }

    // In arrival order; the tests compare the whole list, so order and duplicates both count.
    QStringList records;

private:
    void user(const char *what, const clientItem &item)
    {
        // The kind and fd fill %1 and %2; uuid and nickname share one arg call so text in them is
        // never read as a placeholder.
        records << QStringLiteral("%1|%2|%3|%4").arg(what).arg(item.fd).arg(item.uuid, item.nickname);
    }
};
} // namespace

// QtTest runs the private slots in declaration order, feeding each row of serverMessage_data into
// serverMessage.
class TstDispatcher : public QObject
{
    Q_OBJECT
private slots:
    void serverMessage_data();
    void serverMessage();
    void longListGoesOverTurnsWithWhatFollowsAfterIt();
    void onlyTheWindowHandedTheConnectionReceives();
    void destroyedConnectionIsUnregistered();
    void windowsAndConnectionsDestroyedWhileFramesArrive();
};

// Each row gives a frame's bytes, the trace expected on standard output and the records expected,
// in order.
void TstDispatcher::serverMessage_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("trace");   // %TEXT% stands for the whole frame
    QTest::addColumn<QStringList>("records");

    // A valid object whose stype matches no known kind, or is not a string, is echoed whole; a
    // missing or null stype, or a top-level value that is not an object, first prints the parse
    // line (noKind). For the row "number" the expected trace is noKind with %TEXT% replaced by 42.
    const QByteArray unhandled = "\n未处理：%TEXT%\n";
    const QByteArray noKind = "无法解析数据！！！\n" + unhandled;

    // Only the exact kind "Hi~" greets (the rows for "hi~" and "Hi" fall through to unhandled);
    // the message is printed between newlines and nothing is recorded.
    QTest::newRow("greeting") << QByteArray(R"({"stype":"Hi~","fd":4,"uuid":"u4","message":"欢迎 welcome"})")
                              << QByteArray("\n欢迎 welcome\n") << QStringList();
    // The count line is followed by one tab-indented "nickname[fd:uuid]" per user in list order;
    // key order inside an object does not matter, as the second user shows.
    QTest::newRow("online, three users")
        << QByteArray(R"({"stype":"onlineClients","arrayUser":[{"fd":1,"uuid":"u1","nickname":"ann"},)"
                      R"({"nickname":"李雷","uuid":"u2","fd":2},{"fd":3,"uuid":"u3","nickname":"bob"}]})")
        << QByteArray("\n在线用户：3个\n\tann[1:u1]\n\t李雷[2:u2]\n\tbob[3:u3]\n")
        << QStringList{"add|1|u1|ann", "add|2|u2|李雷", "add|3|u3|bob"};
    // An empty list, a missing list and a list that is not an array all print a count of 0.
    QTest::newRow("online, empty list") << QByteArray(R"({"stype":"onlineClients","arrayUser":[]})")
                                        << QByteArray("\n在线用户：0个\n") << QStringList();
    QTest::newRow("online, no list") << QByteArray(R"({"stype":"onlineClients"})")
                                     << QByteArray("\n在线用户：0个\n") << QStringList();
    QTest::newRow("online, list not an array") << QByteArray(R"({"stype":"onlineClients","arrayUser":{"fd":1}})")
                                               << QByteArray("\n在线用户：0个\n") << QStringList();
    // Only object elements count: the number, string, null and an array holding an object are
    // skipped, so 1 user of 5 elements.
    QTest::newRow("online, elements not objects")
        << QByteArray(R"({"stype":"onlineClients","arrayUser":[1,"u",null,[{"fd":9}],{"fd":5,"uuid":"u5","nickname":"eve"}]})")
        << QByteArray("\n在线用户：1个\n\teve[5:u5]\n") << QStringList{"add|5|u5|eve"};
    // An object with no keys still counts and emits a record, with fd 0 and empty strings.
    QTest::newRow("online, element missing keys") << QByteArray(R"({"stype":"onlineClients","arrayUser":[{}]})")
                                                  << QByteArray("\n在线用户：1个\n\t[0:]\n") << QStringList{"add|0||"};
    // newjoin and dropline print nothing; each element emits one add or drop record.
    QTest::newRow("newjoin") << QByteArray(R"({"stype":"newjoin","arrayUser":[{"fd":7,"uuid":"u7","nickname":"kim"},)"
                                           R"({"fd":8,"uuid":"u8","nickname":"lee"}]})")
                             << QByteArray() << QStringList{"add|7|u7|kim", "add|8|u8|lee"};
    QTest::newRow("dropline") << QByteArray(R"({"stype":"dropline","arrayUser":[{"fd":7,"uuid":"u7","nickname":"kim"}]})")
                              << QByteArray() << QStringList{"drop|7|u7|kim"};
    QTest::newRow("message") << QByteArray(R"({"stype":"message","form":"ann","fuuid":"u1","ffd":1,"message":"你好"})")
                             << QByteArray("\nann[u1] 说：你好\n") << QStringList{"msg|1|ann|u1|你好"};
    // A missing ffd reads as 0.
    QTest::newRow("message without ffd") << QByteArray(R"({"stype":"message","form":"ann","fuuid":"u1","message":"x"})")
                                         << QByteArray("\nann[u1] 说：x\n") << QStringList{"msg|0|ann|u1|x"};
    // Values of the wrong type are not converted: the string "7" gives ffd 0 and the non-string
    // fields give empty text.
    QTest::newRow("message, wrong types")
        << QByteArray(R"({"stype":"message","form":5,"fuuid":{"a":1},"ffd":"7","message":["x"]})")
        << QByteArray("\n[] 说：\n") << QStringList{"msg|0|||"};
    // Descriptors that are not whole or do not fit, as 1e20, 2^32 and 2.5, read as 0; -5 fits and
    // is kept.
    QTest::newRow("message, numbers out of range")
        << QByteArray(R"({"stype":"onlineClients","arrayUser":[{"fd":1e20,"uuid":"a","nickname":"a"},)"
                      R"({"fd":4294967296,"uuid":"b","nickname":"b"},{"fd":-5,"uuid":"c","nickname":"c"},{"fd":2.5,"uuid":"d","nickname":"d"}]})")
        << QByteArray("\n在线用户：4个\n\ta[0:a]\n\tb[0:b]\n\tc[-5:c]\n\td[0:d]\n")
        << QStringList{"add|0|a|a", "add|0|b|b", "add|-5|c|c", "add|0|d|d"};
    // The id may be a string or a number and prints the same; the count goes before it.
    QTest::newRow("ack") << QByteArray(R"({"stype":"ack","id":"17","count":2})")
                         << QByteArray("\n已送达2人[17]\n") << QStringList();
    QTest::newRow("ack, numeric id") << QByteArray(R"({"stype":"ack","id":17,"count":0})")
                                     << QByteArray("\n已送达0人[17]\n") << QStringList();
    // An object id prints as empty and the string count "9" as 0.
    QTest::newRow("ack, wrong types") << QByteArray(R"({"stype":"ack","id":{"a":1},"count":"9"})")
                                      << QByteArray("\n已送达0人[]\n") << QStringList();
    // The escape character is replaced by U+FFFD (bytes EF BF BD) and the "[2J" after it is kept,
    // so no terminal sequence reaches standard output.
    QTest::newRow("ack, controls in id") << QByteArray(R"({"stype":"ack","id":"\u001b[2J","count":1})")
                                         << QByteArray("\n已送达1人[\xEF\xBF\xBD[2J]\n") << QStringList();
    QTest::newRow("greeting in lower case") << QByteArray(R"({"stype":"hi~","message":"x"})") << unhandled << QStringList();
    QTest::newRow("greeting without tilde") << QByteArray(R"({"stype":"Hi","message":"x"})") << unhandled << QStringList();
    QTest::newRow("unknown kind") << QByteArray(R"({"stype":"toall","message":"x"})") << unhandled << QStringList();
    QTest::newRow("kind not a string") << QByteArray(R"({"stype":5})") << unhandled << QStringList();
    QTest::newRow("no kind") << QByteArray(R"({"message":"x"})") << noKind << QStringList();
    QTest::newRow("null kind") << QByteArray(R"({"stype":null})") << noKind << QStringList();
    QTest::newRow("array") << QByteArray(R"([{"stype":"Hi~"}])") << noKind << QStringList();
    QTest::newRow("string") << QByteArray(R"("Hi~")") << noKind << QStringList();
    QTest::newRow("number") << QByteArray("42") << noKind << QStringList();
    QTest::newRow("null") << QByteArray("null") << noKind << QStringList();
    // Text that does not parse, cut-short text, blanks and empty frames print nothing and record
    // nothing, yet the callback still returns 0.
    QTest::newRow("not JSON") << QByteArray("hello there") << QByteArray() << QStringList();
    QTest::newRow("cut short") << QByteArray(R"({"stype":"message","form":"ann")") << QByteArray() << QStringList();
    QTest::newRow("blank") << QByteArray(" \n") << QByteArray() << QStringList();
    QTest::newRow("empty frame") << QByteArray() << QByteArray() << QStringList();
    // 100000 levels are refused silently; the row with 150 levels shows that moderate depth still
    // parses.
    QTest::newRow("nested too deep") << nested(100000, "[", "]") << QByteArray() << QStringList();
    QTest::newRow("objects nested too deep") << nested(100000, R"({"a":)", "}") << QByteArray() << QStringList();
    // The message is an array 150 levels deep, so it reads as empty text, as does the missing
    // fuuid.
    QTest::newRow("nested within limits")
        << QByteArray(R"({"stype":"message","form":"ann","message":)" + nested(150, "[", "]") + "}")
        << QByteArray("\nann[] 说：\n") << QStringList{"msg|0|ann||"};
    // The literal is 29 bytes of JSON, a zero byte, 7 bytes of "garbage" and its own terminator:
    // 38 in all. Only the object before the zero byte is handled, so the greeting prints "x".
    QTest::newRow("text after a zero byte") << QByteArray(R"({"stype":"Hi~","message":"x"})" "\0garbage", 38)
                                            << QByteArray("\nx\n") << QStringList();
    // Peer text reaches the terminal without control characters; the records keep it as sent.
    QTest::newRow("controls in peer text")
        << QByteArray(R"({"stype":"message","form":"a\u001b]0;t\u0007","fuuid":"\u009b2J","ffd":1,"message":"l1\nl2\r\u007f"})")
        << QByteArray("\na\xEF\xBF\xBD]0;t\xEF\xBF\xBD[\xEF\xBF\xBD" "2J] 说：l1\nl2\xEF\xBF\xBD\xEF\xBF\xBD\n")
        << QStringList{QString::fromUtf8("msg|1|a\x1b]0;t\x07|\xC2\x9B" "2J|l1\nl2\r\x7f")};
    // Echoing an unhandled frame replaces control characters in the same way.
    QTest::newRow("controls in an unhandled frame") << QByteArray("{\"stype\":\"x\",\"m\":\"\x1b[2J\"}")
                                                    << QByteArray("\n未处理：{\"stype\":\"x\",\"m\":\"\xEF\xBF\xBD[2J\"}\n")
                                                    << QStringList();
    // 0xFF is not valid UTF-8 and C2 9B decodes to a C1 control, so the trace shows two
    // replacement characters between a and b.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"stype\":\"Hi~\",\"message\":\"a\xFF\xC2\x9B" "b\"}")
                                   << QByteArray("\na\xEF\xBF\xBD\xEF\xBF\xBD" "b\n") << QStringList();
}

// Calls callBack directly on the GUI thread; records are compared without running the event loop,
// so for these short frames every signal has fired by the time it returns.
void TstDispatcher::serverMessage()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, trace);
    QFETCH(QStringList, records);

    ServerConnection connection;
    RecordRecorder recorder(&connection);
    // Capture starts only now, so nothing printed while setting up ends up in the comparison.
    StdoutCapture capture;
    // A QByteArray's bytes are followed by a zero, as in the event's copy.
    QCOMPARE(connection.callBack(3, WS_KIND_TEXT, frame.constData(), unsigned(frame.size())), 0);
    // The replace works on a copy of the expected trace, putting the frame's own bytes wherever
    // %TEXT% stands.
    QCOMPARE(capture.take(), QByteArray(trace).replace("%TEXT%", frame));
    QCOMPARE(recorder.records, records);
}

// The list is split into slices of kUsersPerTurn users; a drop, a message and the close must still
// come after the list's last add.
void TstDispatcher::longListGoesOverTurnsWithWhatFollowsAfterIt()
{
    // A list longer than one turn takes, then a drop, a message and the end
    // of the connection: the GUI thread gets turns between slices, and
    // nothing overtakes the list's last user.
    ServerConnection connection;
    RecordRecorder recorder(&connection);
    // sigLost is recorded as "lost" so the end of the connection is checked for order against the
    // other records.
    connect(&connection, &ServerConnection::sigLost, &recorder, [&] { recorder.records << "lost"; });
    // Matches the descriptor of the close event below; after it, fd() is expected to read -1.
    connection.setfd(5);
    // 2 × kUsersPerTurn + 3 users need three slices, so at least two turns go to the GUI thread.
    const int count = 2 * ServerConnection::kUsersPerTurn + 3;
    QByteArray list = R"({"stype":"onlineClients","arrayUser":[)";
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        // Every %2 takes the same i: for i = 1 this adds `,{"fd":1,"uuid":"u1","nickname":"n1"}`,
        // the comma left out only for the first user.
        list += QStringLiteral(R"(%1{"fd":%2,"uuid":"u%2","nickname":"n%2"})").arg(i > 0 ? "," : "").arg(i).toUtf8();
        expected << QStringLiteral("add|%1|u%1|n%1").arg(i);
    }
    list += "]}";
    // Drops u0, which was added first; its record must still come after all the adds.
    const QByteArray drop = R"({"stype":"dropline","arrayUser":[{"fd":0,"uuid":"u0","nickname":"n0"}]})";
    const QByteArray message = R"({"stype":"message","form":"n1","fuuid":"u1","ffd":1,"message":"hi"})";
    expected << "drop|0|u0|n0" << "msg|1|n1|u1|hi" << "lost";

    StdoutCapture capture;
    for (const QByteArray &frame : {list, drop, message})
        QCOMPARE(connection.callBack(3, WS_KIND_TEXT, frame.constData(), unsigned(frame.size())), 0);
    // sendEvent delivers the close at once, while slices of the list are still waiting.
    MIVO_Event end(QEvent::Type(MIVO_Event::m_WS_close), 5);
    QCoreApplication::sendEvent(&connection, &end);
    // Fewer records than users right after the calls proves the list did not go through in one
    // turn.
    QVERIFY(recorder.records.size() < count);
    // Runs the event loop until every slice, the drop, the message and "lost" are in, or 15 s
    // pass.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), expected.size(), 15000);
    QCOMPARE(recorder.records, expected);
    QCOMPARE(connection.fd(), -1);
}

// Registers the connection as the receiver of library frames; one window is handed the connection,
// the other is not.
void TstDispatcher::onlyTheWindowHandedTheConnectionReceives()
{
    ServerConnection connection;
    setObj(&connection);
    TestWindow handed, other;
    handed.setConnection(&connection);
    QCOMPARE(deliverOnLibraryThread(R"({"stype":"newjoin","arrayUser":[{"fd":1,"uuid":"u1","nickname":"ann"}]})"), 0);
    QCOMPARE(deliverOnLibraryThread(kSentinel), 0);
    // Queued signals keep emission order, so the sentinel's record arriving means the newjoin
    // before it has arrived too.
    QTRY_VERIFY_WITH_TIMEOUT(handed.records().contains(kSentinelRecord), 15000);
    QCOMPARE(handed.records(), QStringList({"add|1|u1|ann", kSentinelRecord}));
    // The window's slots must have run on the GUI thread, not on the thread that delivered the
    // frame.
    QVERIFY(!handed.slotOffGuiThread());
    // One more pass lets any stray event posted to the other window arrive before its count is
    // checked.
    QCoreApplication::processEvents();
    QCOMPARE(other.count(), 0);
    // Clears the registration before the connection goes out of scope.
    setObj(nullptr);
}

// Deleting a registered connection must clear the registration by itself.
void TstDispatcher::destroyedConnectionIsUnregistered()
{
    auto *connection = new ServerConnection;
    setObj(connection);
    delete connection;
    QVERIFY(receiverObject() == nullptr);
    // A frame after that is dropped instead of reaching freed memory.
    QCOMPARE(deliverOnLibraryThread(kSentinel), 0);
}

// Each round builds a connection and window, lets frames reach them, then deletes both in
// alternating order while the library's thread keeps calling.
void TstDispatcher::windowsAndConnectionsDestroyedWhileFramesArrive()
{
    // The library's thread keeps delivering while connections and their
    // windows come and go; neither may be entered once its destruction has begun.
    std::atomic<bool> stop{false};
    // Shared with the library's thread; the GUI thread reads delivered to see that frames are
    // flowing.
    std::atomic<int> delivered{0};
    std::atomic<bool> finished{false};
    QByteArray frame = R"({"stype":"message","form":"a","fuuid":"u","ffd":1,"message":"m"})";
    // Counts rounds where a deleted connection was still registered.
    int stillRegistered = 0;
    // Bounds both threads' loops, so a stall ends the test instead of hanging it.
    QDeadlineTimer deadline(TestTime::ms(20000));
    {
        // Swallows the trace of the many messages delivered.
        StdoutCapture quiet;
        std::thread library([&] {
            // Stops on request or when the deadline passes.
            while (!stop && !deadline.hasExpired()) {
                client_callBack(1, WS_KIND_TEXT, frame.data(), unsigned(frame.size()));
                ++delivered;
            }
            // Tells the GUI thread it may stop draining and join.
            finished = true;
        });
        for (int round = 0; round < 300; ++round) {
            auto *connection = new ServerConnection;
            auto *window = new TestWindow;
            window->setConnection(connection);
            // Registers this round's connection in place of the last one.
            setObj(connection);
            // Let at least one frame reach this window while the library's
            // thread goes on sending.
            const int before = delivered;
            // Waits for two more completed calls: with before at 10 it leaves at 12. The call that
            // made 11 may have begun before setObj; the one that made 12 began after it.
            while (delivered <= before + 1 && !deadline.hasExpired())
                QCoreApplication::processEvents();
            // Either may go first.
            if (round % 2 == 0) {
                delete window;
                delete connection;
            } else {
                delete connection;
                delete window;
            }
            // A surviving registration is counted and cleared, so later rounds do not start from
            // it.
            if (receiverObject() != nullptr) {
                ++stillRegistered;
                setObj(nullptr);
            }
        }
        stop = true;
        // A full queue holds the library's thread until the GUI thread drains it.
        while (!finished)
            QCoreApplication::processEvents();
        // Joined only after finished, while the GUI thread keeps processing events.
        library.join();
    }
    QCOMPARE(stillRegistered, 0);
    // A passed deadline would have cut the waiting loops short, so the rounds would not have been
    // tested.
    QVERIFY(!deadline.hasExpired());
}

QTEST_MAIN(TstDispatcher)
#include "tst_dispatcher.moc"
