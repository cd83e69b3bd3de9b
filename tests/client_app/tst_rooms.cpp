// The rooms page and group windows of chat_client, driven by server frames
// read through the main form's own connection, run offscreen.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "chatrowdelegate.h"
#include "chatrowmodel.h"
#include "chatwindows.h"
#include "collapseview.h"
#include "contact.h"
#include "mainform.h"
#include "mivo_client.h"
#include "roomdelegate.h"
#include "roomform.h"
#include "roomlistmodel.h"
#include "roommembermodel.h"
#include "roomsview.h"
#include "serverconnection.h"

namespace {
// A server frame, read by the form's connection as if it came from the network.
void frame(MainForm &form, const QByteArray &json)
{
    QByteArray text = json;
    form.connection()->callBack(3, WS_KIND_TEXT, text.constData(), uint(text.size()));
}

QByteArray member(int fd, const char *nick)
{
    return QByteArray("{\"fd\":") + QByteArray::number(fd) + ",\"nickname\":\"" + nick + "\",\"uuid\":\"u-" + nick
        + "\"}";
}

QByteArray roomMessage(const char *room, const char *from, const char *text)
{
    return QByteArray("{\"stype\":\"roommsg\",\"room\":\"") + room + "\",\"form\":\"" + from + "\",\"fuuid\":\"u-"
        + from + "\",\"ffd\":7,\"message\":\"" + text + "\"}";
}

// The texts the rooms page shows, top to bottom, as a user reads them.
QStringList shownRooms(RoomsView *rooms)
{
    QStringList shown;
    QListView *list = rooms->listView();
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (list->viewport()->rect().intersects(list->visualRect(index)))
            shown << index.data().toString() + " " + RoomDelegate::detailOf(index);
    }
    return shown;
}

QStringList senders(const RoomForm *window)
{
    QStringList rows;
    for (int row = 0; row < window->rows()->rowCount(); ++row) {
        const ChatRow &r = window->rows()->at(row);
        if (r.isMessage())
            rows << (r.kind == ChatRow::Own ? QString("me") : r.sender) + ": " + r.text;
    }
    return rows;
}

void clickRoom(RoomsView *rooms, const QString &name)
{
    QListView *list = rooms->listView();
    const int row = rooms->model()->rowOf(name);
    QVERIFY(row >= 0);
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QVERIFY(list->viewport()->rect().contains(rect.center()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Pixels painted on the line above a peer row's bubble, where its sender's name goes.
int nameInk(RoomForm *window, int row)
{
    QListView *view = window->findChild<QListView *>("listWidget");
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    const QImage shot = view->viewport()->grab().toImage();
    const QColor background = shot.pixelColor(rect.right() - 2, rect.top() + 2);
    int inked = 0;
    for (int y = rect.top(); y < rect.top() + ChatRowDelegate::kSenderLineHeight; ++y) {
        for (int x = rect.left() + 71; x < rect.left() + 140; ++x)
            inked += shot.pixelColor(x, y) != background ? 1 : 0;
    }
    return inked;
}

RoomsView *showRooms(MainForm &form)
{
    form.show();
    QTest::mouseClick(form.findChild<QPushButton *>("pushButton_q"), Qt::LeftButton);
    return form.rooms();
}
} // namespace

class TestRooms : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void roomListShowsEveryoneFirstThenRooms();
    void roomListFollowsChangedCounts();
    void enteringByNameChecksTheName_data();
    void enteringByNameChecksTheName();
    void roomWindowNamesEachSender();
    void membersAreListedInTheWindow();
    void unreadIsCountedUntilTheWindowOpens();
    void broadcastsGoToTheWindowForEveryone_data();
    void broadcastsGoToTheWindowForEveryone();
    void leavingFromTheWindow();
    void historyIsKeptPerRoom();
};

void TestRooms::cleanup()
{
    setObj(nullptr);
}

void TestRooms::roomListShowsEveryoneFirstThenRooms()
{
    MainForm form(-1);
    RoomsView *rooms = showRooms(form);
    QCOMPARE(shownRooms(rooms), QStringList{"所有人 在线的每一个人"});
    frame(form, R"({"stype":"roomList","arrayRoom":[{"room":"zebra","members":2},{"room":"大厅","members":10000},)"
                R"({"room":"","members":1},7,{"room":"alpha","members":1}]})");
    QCOMPARE(shownRooms(rooms),
             (QStringList{"所有人 在线的每一个人", "alpha 1人", "zebra 2人", "大厅 10000人"}));
    // A newer list replaces the older one.
    frame(form, R"({"stype":"roomList","arrayRoom":[{"room":"zebra","members":3}]})");
    QCOMPARE(shownRooms(rooms), (QStringList{"所有人 在线的每一个人", "zebra 3人"}));
    // Each entry shows one of the group pictures, always the same for a name.
    QCOMPARE(rooms->model()->index(1).data(RoomListModel::PictureRole).toString(), RoomListModel::pictureOf("zebra"));
    QVERIFY(!QPixmap(RoomListModel::pictureOf("zebra")).isNull());
}

// While the page is shown the server tells of changed counts; the list a
// user reads follows them without being asked again.
void TestRooms::roomListFollowsChangedCounts()
{
    MainForm form(-1);
    RoomsView *rooms = showRooms(form);
    QVERIFY(rooms->watching());
    frame(form, R"({"stype":"roomList","arrayRoom":[{"room":"b","members":2},{"room":"d","members":1}]})");
    frame(form, "{\"stype\":\"roomMembers\",\"room\":\"mine\",\"arrayUser\":[" + member(1, "me") + "]}");
    frame(form, R"({"stype":"roomCounts","arrayRoom":[{"room":"c","members":4},{"room":"a","members":1},)"
                R"({"room":"b","members":3},{"room":"d","members":0},{"room":"never","members":0},{"room":"","members":5}]})");
    QCOMPARE(shownRooms(rooms), (QStringList{"所有人 在线的每一个人", "a 1人", "b 3人", "c 4人", "mine 1人 · 已加入"}));
    // A room the user is in stays, whatever a late count says.
    frame(form, R"({"stype":"roomCounts","arrayRoom":[{"room":"mine","members":0},{"room":"a","members":0},{"room":"c","members":-3}]})");
    QCOMPARE(shownRooms(rooms), (QStringList{"所有人 在线的每一个人", "b 3人", "mine 0人 · 已加入"}));
    // The row clicked is the room named, after rows moved.
    clickRoom(rooms, "b");
    QVERIFY(rooms->window("b") != nullptr && rooms->window("b")->isVisible());
    // The contacts page stops the changes; the rooms page asks again.
    QTest::mouseClick(form.findChild<QPushButton *>("pushButton_p"), Qt::LeftButton);
    QVERIFY(!rooms->watching());
    QTest::mouseClick(form.findChild<QPushButton *>("pushButton_q"), Qt::LeftButton);
    QVERIFY(rooms->watching());
}

void TestRooms::enteringByNameChecksTheName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("entered"); // empty: refused with a hint
    QTest::newRow("plain") << "大厅" << "大厅";
    QTest::newRow("trimmed") << "  lobby " << "lobby";
    QTest::newRow("64 bytes") << QString(64, 'a') << QString(64, 'a');
    QTest::newRow("65 bytes") << QString(65, 'a') << "";
    QTest::newRow("22 CJK = 66 bytes") << QString(22, QChar(0x5385)) << "";
    QTest::newRow("blank") << "   " << "";
    QTest::newRow("control character") << QString("a") + QChar(0x07) + "b" << "";
}

void TestRooms::enteringByNameChecksTheName()
{
    QFETCH(QString, typed);
    QFETCH(QString, entered);
    MainForm form(-1);
    RoomsView *rooms = showRooms(form);
    rooms->nameField()->setText(typed);
    QTest::keyClick(rooms->nameField(), Qt::Key_Return);
    if (entered.isEmpty()) {
        QVERIFY(rooms->hintLine()->isVisible());
        QCOMPARE(rooms->model()->rowCount(), 1);
        return;
    }
    QVERIFY(!rooms->hintLine()->isVisible());
    RoomForm *window = rooms->window(entered);
    QVERIFY(window != nullptr);
    QVERIFY(window->isVisible());
    QCOMPARE(window->findChild<QLabel *>("label_title")->text(), entered);
    QVERIFY(rooms->model()->at(rooms->model()->rowOf(entered)).joined);
}

void TestRooms::roomWindowNamesEachSender()
{
    MainForm form(-1);
    RoomsView *rooms = showRooms(form);
    frame(form, "{\"stype\":\"roomMembers\",\"room\":\"大厅\",\"arrayUser\":[" + member(7, "ann") + "]}");
    clickRoom(rooms, "大厅");
    RoomForm *window = rooms->window("大厅");
    QVERIFY(window->isVisible());
    frame(form, roomMessage("大厅", "ann", "hello all"));
    frame(form, roomMessage("大厅", "<b>bob</b>", "hi"));
    frame(form, R"({"stype":"roommsg","room":"大厅","form":"cy","fuuid":"u-cy","ffd":8,"message":"yo","verified":true})");
    window->findChild<QTextEdit *>("textEdit")->setPlainText("mine");
    QTest::mouseClick(window->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    QCOMPARE(senders(window), (QStringList{"ann: hello all", "<b>bob</b>: hi", "cy ✔: yo", "me: mine"}));

    // The name has a line of its own above the bubble, painted where the user reads it.
    QListView *view = window->findChild<QListView *>("listWidget");
    chatForm plain("ann", "u-ann");
    plain.resize(window->size());
    plain.ReceivedMessage("hello all");
    const int row = 1; // after the time row
    QCOMPARE(window->rowSize(row).height(), plain.rowSize(row).height() + ChatRowDelegate::kSenderLineHeight);
    QVERIFY(view->viewport()->rect().contains(view->visualRect(view->model()->index(row, 0))));
    QVERIFY2(nameInk(window, row) > 10, "no name painted above the bubble");
}

void TestRooms::membersAreListedInTheWindow()
{
    MainForm form(-1);
    RoomsView *rooms = showRooms(form);
    frame(form, "{\"stype\":\"roomMembers\",\"room\":\"r\",\"arrayUser\":[" + member(1, "me") + ","
                    + member(2, "ann") + "]}");
    frame(form, "{\"stype\":\"roomjoin\",\"room\":\"r\",\"arrayUser\":["
                    R"({"fd":3,"nickname":"bob","uuid":"u-bob","verified":true},)" + member(4, "cy") + "]}");
    frame(form, "{\"stype\":\"roomleave\",\"room\":\"r\",\"arrayUser\":[" + member(2, "ann") + "]}");
    // Notices for a room we are not in change nothing.
    frame(form, "{\"stype\":\"roomjoin\",\"room\":\"other\",\"arrayUser\":[" + member(5, "dan") + "]}");
    QVERIFY(rooms->window("other") == nullptr);

    QCOMPARE(shownRooms(rooms), (QStringList{"所有人 在线的每一个人", "r 3人 · 已加入"}));
    clickRoom(rooms, "r");
    RoomForm *window = rooms->window("r");
    QCOMPARE(window->membersButton()->text(), QString("成员 3"));
    QVERIFY(!window->memberView()->isVisible());
    QTest::mouseClick(window->membersButton(), Qt::LeftButton);
    QListView *members = window->memberView();
    QVERIFY(members->isVisible());
    QStringList names;
    for (int row = 0; row < members->model()->rowCount(); ++row) {
        const QModelIndex index = members->model()->index(row, 0);
        QVERIFY(members->viewport()->rect().contains(members->visualRect(index)));
        names << index.data().toString();
    }
    QCOMPARE(names, (QStringList{"me", "bob ✔", "cy"}));

    // Texts wrap left of the open list: no word or mark of a row hides under it.
    frame(form, roomMessage("r", "bob", "a long text that would reach far to the right of the window were it not "
                                        "wrapped before the member list"));
    window->findChild<QTextEdit *>("textEdit")->setPlainText("mine, on the right");
    QTest::mouseClick(window->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    QListView *rowsView = window->findChild<QListView *>("listWidget");
    auto *delegate = static_cast<ChatRowDelegate *>(rowsView->itemDelegate());
    const auto rightmost = [&] {
        int right = 0;
        for (int row = 0; row < window->rows()->rowCount(); ++row) {
            if (!window->rows()->at(row).isMessage())
                continue;
            const QPoint at = rowsView->visualRect(window->rows()->index(row)).topLeft();
            right = std::max(right, delegate->textArea(row).translated(at).right());
            if (window->rows()->at(row).kind == ChatRow::Own)
                right = std::max(right, delegate->markRect(row).translated(at).right());
        }
        return right;
    };
    QVERIFY2(rightmost() < members->geometry().left(), qPrintable(QString::number(rightmost())));
    QTest::mouseClick(window->membersButton(), Qt::LeftButton);
    QVERIFY(!members->isVisible());
    // Closed, rows take the whole width again.
    QVERIFY(rightmost() > members->geometry().left());
}

void TestRooms::unreadIsCountedUntilTheWindowOpens()
{
    MainForm form(-1);
    RoomsView *rooms = showRooms(form);
    QSignalSpy attention(rooms, &RoomsView::sigUnreadMessage);
    frame(form, R"({"stype":"roomMembers","room":"r","arrayUser":[]})");
    for (const char *text : {"one", "two", ""})
        frame(form, roomMessage("r", "ann", text));
    // A room we are not in: its texts are no one's business here.
    frame(form, roomMessage("elsewhere", "ann", "stray"));
    QVERIFY(rooms->window("elsewhere") == nullptr);

    const int row = rooms->model()->rowOf("r");
    QCOMPARE(rooms->model()->at(row).unread, 2);
    QCOMPARE(attention.count(), 2);
    QCOMPARE(attention.last().at(2).toString(), QString("r"));
    QCOMPARE(attention.last().at(3).toString(), QString("ann：two"));
    QVERIFY(!rooms->window("r")->isVisible());

    clickRoom(rooms, "r");
    QVERIFY(rooms->window("r")->isVisible());
    QCOMPARE(rooms->model()->at(row).unread, 0);
    QCOMPARE(senders(rooms->window("r")), (QStringList{"ann: one", "ann: two"}));
}

void TestRooms::broadcastsGoToTheWindowForEveryone_data()
{
    QTest::addColumn<QByteArray>("scope"); // the frame's extra member
    QTest::addColumn<bool>("toEveryone");
    QTest::newRow("to everyone") << QByteArray(R"(,"scope":"all")") << true;
    QTest::newRow("private") << QByteArray() << false;
    QTest::newRow("other scope") << QByteArray(R"(,"scope":"room")") << false;
    QTest::newRow("scope not a text") << QByteArray(R"(,"scope":1)") << false;
}

void TestRooms::broadcastsGoToTheWindowForEveryone()
{
    QFETCH(QByteArray, scope);
    QFETCH(bool, toEveryone);
    MainForm form(-1);
    RoomsView *rooms = showRooms(form);
    frame(form, R"({"stype":"message","form":"ann","fuuid":"u-ann","ffd":7,"message":"hello")" + scope + "}");
    const Contact *ann = form.contactList()->user("u-ann");
    RoomForm *everyone = rooms->window(QString());
    if (toEveryone) {
        QVERIFY(ann == nullptr || ann->window == nullptr);
        QVERIFY(everyone != nullptr);
        QCOMPARE(senders(everyone), QStringList{"ann: hello"});
        QCOMPARE(rooms->model()->at(0).unread, 1);
        clickRoom(rooms, QString());
        QVERIFY(everyone->isVisible());
        QCOMPARE(everyone->findChild<QLabel *>("label_title")->text(), QString("所有人"));
        QCOMPARE(rooms->model()->at(0).unread, 0);
    } else {
        QVERIFY(everyone == nullptr);
        QVERIFY(ann != nullptr && ann->window != nullptr);
        QCOMPARE(ann->window->rows()->at(ann->window->rows()->rowCount() - 1).text, QString("hello"));
    }
    for (chatForm *w : chatWindows()) {
        if (qobject_cast<RoomForm *>(w) == nullptr)
            delete w;
    }
}

void TestRooms::leavingFromTheWindow()
{
    MainForm form(-1);
    RoomsView *rooms = showRooms(form);
    frame(form, "{\"stype\":\"roomMembers\",\"room\":\"r\",\"arrayUser\":[" + member(1, "me") + "]}");
    clickRoom(rooms, "r");
    RoomForm *window = rooms->window("r");
    QVERIFY(window->isVisible());
    QVERIFY(window->leaveButton()->isVisible());
    QTest::mouseClick(window->leaveButton(), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    QVERIFY(!rooms->model()->at(rooms->model()->rowOf("r")).joined);
    // What the room says after we left is not shown.
    frame(form, roomMessage("r", "ann", "after"));
    QCOMPARE(senders(window), QStringList());
    // The window for everyone cannot be left.
    rooms->open(QString());
    QVERIFY(rooms->window(QString())->leaveButton() == nullptr);
}

void TestRooms::historyIsKeptPerRoom()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        MainForm form(-1);
        form.openHistory("me", "localhost:9000", true, dir.path());
        showRooms(form);
        frame(form, R"({"stype":"roomMembers","room":"ann","arrayUser":[]})");
        frame(form, R"({"stype":"roomMembers","room":"r2","arrayUser":[]})");
        frame(form, roomMessage("ann", "bob", "in the room called ann"));
        frame(form, roomMessage("r2", "bob", "in r2"));
        frame(form, R"({"stype":"message","form":"ann","fuuid":"u-ann","ffd":7,"message":"private from ann"})");
        frame(form, R"({"stype":"message","form":"ann","fuuid":"u-ann","ffd":7,"message":"to all","scope":"all"})");
        form.close();
        for (chatForm *w : chatWindows()) {
            if (qobject_cast<RoomForm *>(w) == nullptr)
                delete w;
        }
    }
    MainForm form(-1);
    form.openHistory("me", "localhost:9000", true, dir.path());
    RoomsView *rooms = showRooms(form);
    const auto texts = [](const chatForm *window) {
        QStringList shown;
        for (int row = 0; row < window->rows()->rowCount(); ++row) {
            if (window->rows()->at(row).isMessage())
                shown << window->rows()->at(row).text;
        }
        return shown;
    };
    rooms->open("ann");
    QCOMPARE(texts(rooms->window("ann")), QStringList{"in the room called ann"});
    // Reloaded room rows name their sender above the bubble, as when they came.
    QCOMPARE(senders(rooms->window("ann")), QStringList{"bob: in the room called ann"});
    QVERIFY(QTest::qWaitForWindowExposed(rooms->window("ann")));
    QVERIFY2(nameInk(rooms->window("ann"), 1) > 10, "no name painted above a reloaded bubble");
    rooms->open("r2");
    QCOMPARE(texts(rooms->window("r2")), QStringList{"in r2"});
    rooms->open(QString());
    QCOMPARE(texts(rooms->window(QString())), QStringList{"to all"});
    chatForm person("ann", "u-ann");
    person.setHistory(form.history());
    QCOMPARE(texts(&person), QStringList{"private from ann"});
}

QTEST_MAIN(TestRooms)
#include "tst_rooms.moc"
