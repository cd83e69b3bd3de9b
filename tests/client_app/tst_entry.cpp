// Start-up of chat_client: the command line, the login, a failed connection.
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "cliententry.h"
#include "loginform.h"
#include "mainform.h"
#include "mivo_client.h"
#include "serverconnection.h"
#include "whenmodal.h"

namespace {
// Runs `act` on the next modal window of type W once it is up, from inside its
// own event loop. Bounded: gives up after about ten seconds.
void pressKey(QWidget *window, Qt::Key key)
{
    // Sends the key to the focused widget when focus lies inside `window`, otherwise to the window
    // itself. With no focus at all, `target` is null and the window gets the key.
    QWidget *target = QApplication::focusWidget();
    QTest::keyClick(target && target->window() == window ? target : window, key);
}

// Everything closeBoxes saw on one message box, captured while the box was still open so the test
// can check it after the box is gone.
struct Box
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
    // A count of buttons, not a flag; the failure box is expected to have exactly 1.
    int buttons;
    // qobject_cast gives null for any parent that is not a LoginForm and for no parent, so either
    // case yields false.
    bool parentIsLogin;
    // A box centred in the screen's available area gives (0,0). The test tolerates up to 2 pixels
    // either way.
    QPoint offCentre;  // from the middle of the screen
};

// Closes the failure box with its OK button and records what it showed.
void closeBoxes(std::vector<Box> *seen)
{
    // Arms one handler for the next QMessageBox only. A second box would be neither recorded nor
    // closed here, which is why the test can count boxes to prove just one appeared.
    whenModal<QMessageBox>([seen](QMessageBox *box) {
        // Reads every field before the click below, since clicking OK ends the box.
        seen->push_back({box->windowTitle(), box->text(), box->icon(), int(box->buttons().size()),
                         qobject_cast<LoginForm *>(box->parentWidget()) != nullptr,
                         box->frameGeometry().center() - box->screen()->availableGeometry().center()});
        // Clicking OK ends the box's modal loop, so start can go on and return.
        box->button(QMessageBox::Ok)->click();
    });
}

// A port nothing listens on: bound for a moment by the system's choice, then let go.
int freePort()
{
    // Binding the zeroed address with port 0 lets the system pick a free loopback port;
    // getsockname then reports which one.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Stays 0 if bind or getsockname fails. The caller treats 0 as no port found.
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // The socket is closed before returning, so nothing listens on the port and a connect there is
    // expected to be refused.
    return port;
}

// Program name, host and port as a normal start-up gets them. Tests copy this list and change
// single entries.
const QStringList serverArgs{"chat_client", "10.1.2.3", "4567"};
} // namespace

// Drives ClientEntry's start-up with injected connectors and scripted modal dialogs, and runs the
// real start-up once in a child process.
class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void serverFromArguments_data();
    void serverFromArguments();
    void returnLogsInWithTheName_data();
    void returnLogsInWithTheName();
    void escapeEndsWithoutConnecting();
    void failedConnectionShowsTheBoxOnce_data();
    void failedConnectionShowsTheBoxOnce();
    void programEndsWithStatus255WithoutServer();
};

void TestEntry::serverFromArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    const QString prog = "chat_client";
    QTest::newRow("none") << QStringList{prog} << "127.0.0.1" << 9753;
    QTest::newRow("two") << QStringList{prog, "192.168.1.20", "8000"} << "192.168.1.20" << 8000;
    QTest::newRow("one") << QStringList{prog, "192.168.1.20"} << "127.0.0.1" << 9753;
    QTest::newRow("three") << QStringList{prog, "192.168.1.20", "8000", "x"} << "127.0.0.1" << 9753;
    QTest::newRow("trailing letters") << QStringList{prog, "h", "8000abc"} << "h" << 8000;
    QTest::newRow("no digits") << QStringList{prog, "h", "abc"} << "h" << 0;
    QTest::newRow("blanks and sign") << QStringList{prog, "h", "  +42"} << "h" << 42;
    QTest::newRow("negative") << QStringList{prog, "h", "-5"} << "h" << -5;
    QTest::newRow("empty") << QStringList{prog, "h", ""} << "h" << 0;
    QTest::newRow("too large saturates") << QStringList{prog, "h", "99999999999999999999"} << "h" << INT_MAX;
    QTest::newRow("too small saturates") << QStringList{prog, "h", "-99999999999999999999"} << "h" << INT_MIN;
    // The host is kept as given, scheme included, so no URL parsing happens at this stage.
    QTest::newRow("tls address kept whole") << QStringList{prog, "wss://chat.example", "443"} << "wss://chat.example" << 443;
    QTest::newRow("empty host kept") << QStringList{prog, "", "1"} << "" << 1;
}

void TestEntry::serverFromArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, host);
    QFETCH(int, port);
    // Only the argument parsing runs here; no dialog or connection is involved.
    const ClientEntry::Server server = ClientEntry::serverFromArguments(args);
    QCOMPARE(QString::fromStdString(server.host), host);
    QCOMPARE(server.port, port);
}

void TestEntry::returnLogsInWithTheName_data()
{
    QTest::addColumn<QString>("typed");  // null: the pre-filled name is kept
    QTest::addColumn<QString>("nickname");
    // With nothing typed, the name already in the dialog's user field is used unchanged.
    QTest::newRow("pre-filled") << QString() << "586201742";
    QTest::newRow("blanks kept") << " my name " << " my name ";
    QTest::newRow("empty accepted") << "" << "";
}

void TestEntry::returnLogsInWithTheName()
{
    QFETCH(QString, typed);
    QFETCH(QString, nickname);
    // Must be armed before start, because start blocks in the login dialog's modal loop until this
    // handler presses Return.
    whenModal<LoginForm>([typed](LoginForm *login) {
        if (!typed.isNull())
            login->findChild<QLineEdit *>("lineEdit_un")->setText(typed);
        pressKey(login, Qt::Key_Return);
    });
    QStringList calls;
    // The connector records each call and returns 42 as the descriptor. It is expected to be
    // called exactly once, with the parsed host and port.
    const ClientEntry::Outcome out = ClientEntry::start(serverArgs, [&](std::string host, int port) {
        calls << QString("%1:%2").arg(QString::fromStdString(host)).arg(port);
        return 42;
    });
    QCOMPARE(calls, QStringList{"10.1.2.3:4567"});
    QVERIFY(out.form != nullptr);
    // The test takes ownership of the returned form, so it is deleted when the test ends.
    std::unique_ptr<MainForm> form(out.form);
    QCOMPARE(out.exitValue, 0);
    QVERIFY(form->isVisible());
    QCOMPARE(form->findChild<QLabel *>("label_nick")->text(), nickname);
    QCOMPARE(form->fd(), 42);
    // start also stores the descriptor in MIVO_client's global wsfd.
    QCOMPARE(MIVO_client::wsfd, 42);
    // The form's connection object must be the receiver registered for library callbacks.
    QCOMPARE(receiverObject(), form->connection());
    // Clears the global descriptor so later tests start without a connection.
    MIVO_client::setfd(-1);
}

void TestEntry::escapeEndsWithoutConnecting()
{
    // Escape rejects the login dialog.
    whenModal<LoginForm>([](LoginForm *login) { pressKey(login, Qt::Key_Escape); });
    int calls = 0;
    const ClientEntry::Outcome out = ClientEntry::start(serverArgs, [&](std::string, int) {
        ++calls;
        return 42;
    });
    // A rejected login must never reach the connector. The outcome carries no form and
    // LOGIN_REJECTED.
    QCOMPARE(calls, 0);
    QVERIFY(out.form == nullptr);
    QCOMPARE(out.exitValue, ClientEntry::LOGIN_REJECTED);
}

void TestEntry::failedConnectionShowsTheBoxOnce_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("result");  // of a connector standing in; 1: the real one
    QTest::addColumn<QString>("reason");
    // Results -1 and 0 both count as a failed connection, and the box names the host and port from
    // the arguments.
    QTest::newRow("no connection") << "4567" << -1 << "10.1.2.3:4567：连接失败";
    QTest::newRow("zero is none") << "4567" << 0 << "10.1.2.3:4567：连接失败";
    // With result 1 the real mivo_init is used. %1 is filled with the freshly freed port, and only
    // the text before the library's own detail in parentheses is compared.
    QTest::newRow("nothing listens") << "closed" << 1 << "127.0.0.1:%1：服务器拒绝连接（没有在运行？） (connect: ";
    // Port 0 is reported as an invalid address rather than a refused connection.
    QTest::newRow("no such port") << "0" << 1 << "127.0.0.1:0：地址无效 (address: ";
}

// The text keeps its first line; the second says where and why.
void TestEntry::failedConnectionShowsTheBoxOnce()
{
    QFETCH(QString, port);
    QFETCH(int, result);
    QFETCH(QString, reason);
    QStringList args = serverArgs;
    // Rows that use the real connector point at loopback, so a refused connect returns quickly.
    if (result == 1) {
        args[1] = "127.0.0.1";
        if (port == "closed") {
            port = QString::number(freePort());
            // freePort returns 0 when it could not find a port, so the test stops here.
            QVERIFY(port != "0");
            reason = reason.arg(port);
        }
    }
    args[2] = port;
    // Both handlers are armed before start: the login is accepted first, then the failure box is
    // recorded and closed.
    whenModal<LoginForm>([](LoginForm *login) { pressKey(login, Qt::Key_Return); });
    std::vector<Box> boxes;
    closeBoxes(&boxes);
    const ClientEntry::Outcome out = ClientEntry::start(
        args, result == 1 ? ClientEntry::Connector(mivo_init) : [&](std::string, int) { return result; });
    QVERIFY(out.form == nullptr);
    // The real connector's failure is expected to come out as -1. Any other failing result is
    // returned unchanged, so 0 gives 0.
    QCOMPARE(out.exitValue, result == 1 ? -1 : result);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, QString("错误"));
    // The text must be exactly two lines: the fixed heading, then the address with the reason.
    const QStringList lines = boxes[0].text.split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("连接服务器错误！"));
    QVERIFY2(lines[1].startsWith(reason), qPrintable(lines[1]));
    // The box's centre must lie within 2 pixels of the centre of its screen's available area.
    QVERIFY2(qAbs(boxes[0].offCentre.x()) <= 2 && qAbs(boxes[0].offCentre.y()) <= 2, qPrintable(QString("%1,%2").arg(boxes[0].offCentre.x()).arg(boxes[0].offCentre.y())));
    QCOMPARE(boxes[0].icon, QMessageBox::Information);
    QCOMPARE(boxes[0].buttons, 1);
    // The failure box must be parented to the login dialog, not to the main form.
    QVERIFY(boxes[0].parentIsLogin);
}

// The real start-up in a process of its own: the toolkit takes "-platform
// offscreen", leaving host and an unusable port, so the connection fails.
void TestEntry::programEndsWithStatus255WithoutServer()
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test binary with --as-client, which main sends to runAsClient instead of the
    // test runner.
    client.start(QCoreApplication::applicationFilePath(),
                 {"--as-client", "-platform", "offscreen", "127.0.0.1", "abc"});
    QVERIFY(client.waitForStarted(10000));
    // Waits up to 30 seconds. The output is read before any kill, so a hang still leaves its log
    // in the failure message.
    const bool finished = client.waitForFinished(30000);
    const QString out = QString::fromUtf8(client.readAll());
    if (!finished)
        client.kill();
    QVERIFY2(finished, qPrintable(out));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    // The start-up's -1 comes out as status 255, the low byte of the process exit status.
    QCOMPARE(client.exitCode(), 255);
    // The failure box must appear exactly once in the child's printed log.
    QCOMPARE(out.count("box: 错误/连接服务器错误！"), 1);
    QVERIFY2(out.contains("login accepted"), qPrintable(out));
}

// "--as-client ARGS...": runs the program's start-up with ARGS, pressing
// Return in the login dialog and OK in any message box, and ends with its value.
static int runAsClient(int argc, char **argv)
{
    // Drops argv[1], the --as-client switch, so QApplication and the start-up see the program name
    // followed by the remaining arguments.
    std::vector<char *> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    int n = int(args.size());
    // The argument vector must end with a null pointer; n does not count it.
    args.push_back(nullptr);
    // QApplication removes its own options, such as -platform offscreen, so
    // QApplication::arguments() afterwards holds only the program, host and port.
    QApplication app(n, args.data());
    whenModal<LoginForm>([](LoginForm *login) {
        std::printf("login accepted\n");
        std::fflush(stdout);
        pressKey(login, Qt::Key_Return);
    });
    // Message boxes are found by polling every 20 ms instead of whenModal, so each box that
    // appears is logged and closed, not only the first one.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            std::printf("box: %s/%s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
            std::fflush(stdout);
            box->button(QMessageBox::Ok)->click();
        }
    });
    boxes.start(20);
    // run gets the arguments after Qt has taken its options out, and its result becomes the
    // process's exit value.
    return ClientEntry::run(QApplication::arguments());
}

int main(int argc, char **argv)
{
    // The switch is recognised only as the first argument; otherwise the binary runs the test
    // slots.
    if (argc > 1 && std::strcmp(argv[1], "--as-client") == 0)
        return runAsClient(argc, argv);
    QApplication app(argc, argv);
    TestEntry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_entry.moc"
