// chat_client's own start-up and forms against a real chat_server, with a real
// chat_console as the peer.
#include <csignal>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include "chatform.h"
#include "chatwindows.h"
#include "chatserver.h"
#include "chatrowmodel.h"
#include "cliententry.h"
#include "collapseview.h"
#include "connectionkeeper.h"
#include "deliverytracker.h"
#include "collapseviewitem.h"
#include "contactlistmodel.h"
#include "loginform.h"
#include "mainform.h"
#include "mivo_client.h"
#include "qnchatmessage.h"
#include "roomform.h"
#include "roomlistmodel.h"
#include "roommembermodel.h"
#include "roomsview.h"

namespace {
QString binary(const char *name)
{
    // Child programs are looked up in the same directory as the running test executable, so
    // chat_server and chat_console must be built next to it.
    return QCoreApplication::applicationDirPath() + "/" + name;
}

// Types the name into the login dialog once it is up and presses Return.
void logInAs(const QString &name, int triesLeft = 1000)
{
    // This has to be armed before ClientEntry::start, because the lambda only runs from the event
    // loop. It checks every 10 ms; with the default 1000 tries it stops silently after about ten
    // seconds if no LoginForm ever becomes the active modal widget.
    QTimer::singleShot(10, [name, triesLeft] {
        if (auto *login = qobject_cast<LoginForm *>(QApplication::activeModalWidget())) {
            login->findChild<QLineEdit *>("lineEdit_un")->setText(name);
            QTest::keyClick(login, Qt::Key_Return);
        } else if (triesLeft > 0) {
            logInAs(name, triesLeft - 1);
        }
    });
}

// The last row of a chat window; an empty one when there is none.
ChatRow lastRow(chatForm *window)
{
    const ChatRowModel *rows = window->rows();
    // Returning a default ChatRow instead of indexing lets QTRY polls compare fields safely before
    // the first row has arrived.
    return rows->rowCount() > 0 ? rows->at(rows->rowCount() - 1) : ChatRow();
}

// Types text into the window and presses its send button.
void sendFrom(chatForm *window, const QString &text)
{
    window->findChild<QTextEdit *>("textEdit")->setPlainText(text);
    QTest::mouseClick(window->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
}

// A chat_console joined as a peer; it reconnects quickly when the server goes.
struct ConsolePeer
{
    // The console runs as a child of the test and is killed through stop() at the end of each
    // test.
    QProcess process;
    // Holds all output read so far, because readAll drains the process buffer and later checks
    // would otherwise miss earlier text.
    QByteArray out;

    bool start(int port, const QString &nickname)
    {
        // Starts from a copy of the test's own environment, so only the one variable added below
        // differs for the child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CHAT_CONSOLE_RETRY_MS", "20,200");
        process.setProcessEnvironment(env);
        // Merging stderr into stdout lets said() match text the console prints on either channel.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(binary("chat_console"), {"127.0.0.1:" + QString::number(port), nickname});
        return process.waitForStarted(10000);
    }
    // Whether the console has printed text so far.
    bool said(const QString &text)
    {
        // A match stays true on every later call and also counts text printed before the action
        // under test, so callers should wait for strings unique to that step.
        out += process.readAll();
        return QString::fromUtf8(out).contains(text);
    }
};

// Stops a child process for good, whatever state it is in.
void stop(QProcess &p)
{
    // Skipping processes that are already NotRunning keeps this usable after a console has exited
    // on its own, as the other tests do after "exit;".
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
    }
}
} // namespace

// QtTest runs these private slots in declaration order, each against its own freshly started
// chat_server.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void conversationWithAConsolePeer();
    void roomsWithAConsolePeer();
    void reconnectsWhenTheServerComesBack();
};

void TestEndToEnd::roomsWithAConsolePeer()
{
    ChatServer server(binary("chat_server").toStdString(), {"--host", "127.0.0.1", "--quiet"});
    QVERIFY2(server.port() > 0, "chat_server did not report its port");
    logInAs("alice");
    const ClientEntry::Outcome out =
        ClientEntry::start({"chat_client", "127.0.0.1", QString::number(server.port())}, mivo_init);
    QVERIFY(out.form != nullptr);
    std::unique_ptr<MainForm> form(out.form);
    ConsolePeer peer;
    QVERIFY2(peer.start(server.port(), "bob"), qPrintable(peer.process.errorString()));
    auto consoleSaid = [&peer](const QString &text) { return peer.said(text); };
    auto *header = form->contactList()->findChild<CollapseViewItem *>()->findChild<QPushButton *>("pushButton");
    // The header text only changes once bob's join has reached the client, so this doubles as a
    // wait for the peer to be online.
    QTRY_COMPARE_WITH_TIMEOUT(header->text(), QString("在线 (1/1)"), 10000);

    // The rooms page, and a room entered by name.
    QTest::mouseClick(form->findChild<QPushButton *>("pushButton_q"), Qt::LeftButton);
    RoomsView *rooms = form->rooms();
    QVERIFY(rooms->isVisible());
    rooms->nameField()->setText("大厅");
    QTest::mouseClick(rooms->enterButton(), Qt::LeftButton);
    // Room windows are looked up by room name; entering must have created and shown one
    // synchronously, since this is checked without a retry.
    RoomForm *room = rooms->window("大厅");
    QVERIFY(room != nullptr && room->isVisible());
    // Only alice is in the room at first; the count reaches two only after the console sends
    // "enter" for the same name.
    QTRY_COMPARE_WITH_TIMEOUT(room->members()->rowCount(), 1, 10000);

    peer.process.write("enter:大厅;\n");
    QTRY_COMPARE_WITH_TIMEOUT(room->members()->rowCount(), 2, 10000);
    QCOMPARE(room->membersButton()->text(), QString("成员 2"));

    // A room text shows with its sender's name; ours reaches the console and is confirmed.
    peer.process.write("room:大厅;hi-room\n");
    QTRY_COMPARE_WITH_TIMEOUT(lastRow(room).text, QString("hi-room"), 10000);
    QCOMPARE(lastRow(room).sender, QString("bob"));
    sendFrom(room, "hi-from-alice");
    QTRY_VERIFY_WITH_TIMEOUT(consoleSaid("hi-from-alice"), 10000);
    // Delivery is confirmed asynchronously after the console has already printed the text, so this
    // needs its own wait, and an empty failure means no error was recorded for the row.
    QTRY_VERIFY_WITH_TIMEOUT(lastRow(room).delivered, 10000);
    QVERIFY(lastRow(room).failure.isEmpty());

    // A text to everyone opens the window for everyone, not a private one.
    peer.process.write("toall;hello-everyone\n");
    // A text to everyone is shown in the room window keyed by an empty name.
    QTRY_VERIFY_WITH_TIMEOUT(rooms->window(QString()) != nullptr, 10000);
    RoomForm *everyone = rooms->window(QString());
    QTRY_COMPARE_WITH_TIMEOUT(lastRow(everyone).text, QString("hello-everyone"), 10000);
    QCOMPARE(lastRow(everyone).sender, QString("bob"));
    // Every open chat window must be a RoomForm, proving the broadcast did not also open a private
    // conversation with bob.
    for (const chatForm *w : chatWindows())
        QVERIFY(qobject_cast<const RoomForm *>(w) != nullptr);
    sendFrom(everyone, "hi-all-from-alice");
    QTRY_VERIFY_WITH_TIMEOUT(consoleSaid("hi-all-from-alice"), 10000);

    // The list as the server has it; leaving from the window leaves the room.
    QTest::mouseClick(form->findChild<QPushButton *>("pushButton_q"), Qt::LeftButton);
    // Returns -1 while the room is missing from the model, so the QTRY comparison keeps polling
    // instead of indexing an invalid row.
    const auto members = [rooms] {
        const int row = rooms->model()->rowOf("大厅");
        return row < 0 ? -1 : rooms->model()->at(row).members;
    };
    QTRY_COMPARE_WITH_TIMEOUT(members(), 2, 10000);
    QTest::mouseClick(room->leaveButton(), Qt::LeftButton);
    // Leaving hides the window at once, while the console's notice and the member count drop from
    // two to one arrive later from the server.
    QVERIFY(!room->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(consoleSaid("离开：alice"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(members(), 1, 10000);

    // Rooms others open and close show on the page as they happen, unasked.
    const auto shown = [rooms](const QString &name) {
        const int row = rooms->model()->rowOf(name);
        QListView *list = rooms->listView();
        // A row only counts as shown when its visual rectangle overlaps the list's viewport, not
        // merely when it exists in the model.
        return row >= 0 && list->viewport()->rect().intersects(list->visualRect(list->model()->index(row, 0)));
    };
    peer.process.write("enter:茶室;\n");
    QTRY_VERIFY_WITH_TIMEOUT(shown("茶室"), 10000);
    QCOMPARE(rooms->model()->at(rooms->model()->rowOf("茶室")).members, 1);
    peer.process.write("leave:大厅;\n");
    // After bob, the last member, leaves, the room must drop out of view, while the room bob
    // opened stays visible.
    QTRY_VERIFY_WITH_TIMEOUT(!shown("大厅"), 10000);
    QVERIFY(shown("茶室"));

    stop(peer.process);
    // Only chat windows that are not RoomForm are deleted here.
    for (chatForm *w : chatWindows()) {
        if (qobject_cast<RoomForm *>(w) == nullptr)
            delete w;
    }
}

void TestEndToEnd::conversationWithAConsolePeer()
{
    ChatServer server(binary("chat_server").toStdString(), {"--host", "127.0.0.1", "--quiet"});
    QVERIFY2(server.port() > 0, "chat_server did not report its port");
    const QString port = QString::number(server.port());

    // The client's own start-up: login, connection, main form, join, user list.
    logInAs("alice");
    const ClientEntry::Outcome out = ClientEntry::start({"chat_client", "127.0.0.1", port}, mivo_init);
    QVERIFY(out.form != nullptr);
    std::unique_ptr<MainForm> form(out.form);
    CollapseView *view = form->contactList();
    auto *header = view->findChild<CollapseViewItem *>()->findChild<QPushButton *>("pushButton");
    auto *entries = view->findChild<CollapseViewItem *>()->findChild<QListView *>("listWidget");
    // With no peer connected yet, the header shows its plain label without counts.
    QCOMPARE(header->text(), QString("在线"));

    ConsolePeer peer;
    QProcess &console = peer.process;
    QVERIFY2(peer.start(server.port(), "bob"), qPrintable(console.errorString()));
    auto consoleSaid = [&peer](const QString &text) { return peer.said(text); };

    QTRY_COMPARE_WITH_TIMEOUT(header->text(), QString("在线 (1/1)"), 10000);
    // The single list entry is bob, and his identifier, taken from UuidRole, is the key for
    // view->user() below.
    const QModelIndex entry = entries->model()->index(0, 0);
    QCOMPARE(entry.data(ContactListModel::NicknameRole).toString(), QString("bob"));
    const QString bob = entry.data(ContactListModel::UuidRole).toString();
    QVERIFY(!bob.isEmpty());

    console.write("to:alice;hello-from-bob\n");
    // An incoming private text creates bob's window but leaves it hidden, as checked next.
    QTRY_VERIFY_WITH_TIMEOUT(view->user(bob)->window != nullptr, 10000);
    chatForm *window = view->user(bob)->window;
    QVERIFY(!window->isVisible());
    const ChatRowModel *rows = window->rows();
    auto lastText = [window] { return lastRow(window).text; };
    QTRY_COMPARE_WITH_TIMEOUT(lastText(), QString("hello-from-bob"), 10000);
    const int received = rows->rowCount();

    const QRect r = entries->visualRect(entry);
    // Clicking the centre of bob's entry must show the same window, not a new one, and must not
    // add or drop rows.
    QTest::mouseClick(entries->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QVERIFY(window->isVisible());
    QCOMPARE(view->user(bob)->window, window);
    QCOMPARE(rows->rowCount(), received);
    QCOMPARE(window->findChild<QLabel *>("label_title")->text(), QString("bob"));

    sendFrom(window, "hello-from-alice");
    QTRY_VERIFY_WITH_TIMEOUT(consoleSaid("hello-from-alice"), 10000);
    // Checked after the wait above, so the console's output already includes the delivered text
    // and is only searched for the sender's name.
    QVERIFY(consoleSaid("alice"));

    console.write("exit;\n");
    QVERIFY(console.waitForFinished(10000));
    // Once the console exits, the list is empty, but bob's record is kept with listed false and
    // still points at the same window.
    QTRY_COMPARE_WITH_TIMEOUT(header->text(), QString("在线 (0/0)"), 10000);
    QCOMPARE(entries->model()->rowCount(), 0);
    QVERIFY(view->user(bob)->listed == false);
    QCOMPARE(view->user(bob)->window, window);

    setObj(nullptr);
    // The window is deleted by hand after setObj(nullptr), as in the reconnect test.
    delete window;
    stop(console);
}

void TestEndToEnd::reconnectsWhenTheServerComesBack()
{
    const std::string program = binary("chat_server").toStdString();
    const std::vector<std::string> options = {"--host", "127.0.0.1", "--quiet"};
    auto server = std::make_unique<ChatServer>(program, options);
    // Saved before the server is reset, so the restarted server can be asked for the same port.
    const int port = server->port();
    QVERIFY2(port > 0, "chat_server did not report its port");

    logInAs("alice");
    const ClientEntry::Outcome out =
        ClientEntry::start({"chat_client", "127.0.0.1", QString::number(port)}, mivo_init);
    QVERIFY(out.form != nullptr);
    std::unique_ptr<MainForm> form(out.form);
    ConnectionKeeper *keeper = form->connection()->keeper();
    QVERIFY(keeper != nullptr);
    // The reconnect backoff is set to Periods of 20 and 200.
    keeper->setBackoff(Backoff(Backoff::Period(20), Backoff::Period(200)));
    CollapseView *view = form->contactList();
    auto *header = view->findChild<CollapseViewItem *>()->findChild<QPushButton *>("pushButton");
    auto *entries = view->findChild<CollapseViewItem *>()->findChild<QListView *>("listWidget");
    auto *line = form->findChild<QLabel *>("label_offline");
    QVERIFY(!line->isVisible());

    // The peer reconnects by itself too, and quickly.
    ConsolePeer peer;
    QProcess &console = peer.process;
    QVERIFY2(peer.start(port, "bob"), qPrintable(console.errorString()));
    auto consoleSaid = [&peer](const QString &text) { return peer.said(text); };
    QTRY_COMPARE_WITH_TIMEOUT(header->text(), QString("在线 (1/1)"), 10000);
    auto bobNow = [entries] {
        return entries->model()->index(0, 0).data(ContactListModel::UuidRole).toString();
    };
    // The identifier is read while bob is listed; the restart must give him a new one.
    const QString bobBefore = bobNow();
    console.write("to:alice;before\n");
    QTRY_VERIFY_WITH_TIMEOUT(view->user(bobBefore)->window != nullptr, 10000);
    chatForm *window = view->user(bobBefore)->window;

    // The server goes away: the form says so, nobody is listed, sends fail.
    QCOMPARE(server->stopWith(SIGTERM), 0);
    server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), 10000);
    QCOMPARE(line->text(), QString("与服务器的连接已断开，正在重新连接……"));
    QVERIFY(form->windowTitle().contains("离线"));
    QTRY_COMPARE(header->text(), QString("在线 (0/0)"));
    // A send while offline still appends the row, but it stays undelivered and carries the NotSent
    // description as its failure.
    sendFrom(window, "while-offline");
    QCOMPARE(lastRow(window).text, QString("while-offline"));
    QVERIFY(!lastRow(window).delivered);
    QCOMPARE(lastRow(window).failure, DeliveryTracker::describe(DeliveryTracker::Outcome::NotSent));

    // Back on the same port: online again, joined as alice, the list refreshed
    // and bob's window addressed to bob's new identifier.
    server = std::make_unique<ChatServer>(program, options, port);
    QCOMPARE(server->port(), port);
    // This uses 20000 ms, longer than the usual 10000, to cover the server start-up and the
    // client's backoff.
    QTRY_COMPARE_WITH_TIMEOUT(keeper->state(), ConnectionKeeper::State::Online, 20000);
    QCOMPARE(line->text(), QString("已重新连接服务器。"));
    QCOMPARE(form->windowTitle(), QString("ZIB"));
    QTRY_COMPARE_WITH_TIMEOUT(header->text(), QString("在线 (1/1)"), 20000);
    const QString bobAfter = bobNow();
    QVERIFY(bobAfter != bobBefore);
    // The existing window is retargeted to bob's new identifier rather than a second window being
    // opened.
    QCOMPARE(window->peerUuid(), bobAfter);
    QCOMPARE(view->user(bobAfter)->window, window);

    sendFrom(window, "after-the-restart");
    QTRY_VERIFY_WITH_TIMEOUT(consoleSaid("after-the-restart"), 10000);
    QVERIFY(consoleSaid("alice"));

    // Closing the main form stops the retries.
    form->close();
    // stopped() is checked right after close(), without a retry, so closing the form must stop the
    // keeper synchronously.
    QVERIFY(keeper->stopped());

    console.write("exit;\n");
    QVERIFY(console.waitForFinished(10000));
    setObj(nullptr);
    delete window;
    stop(console);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
