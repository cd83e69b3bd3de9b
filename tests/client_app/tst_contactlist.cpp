// The contact list: the user table, the chat windows it keeps, the theme fan-out.
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <QtTest>

#include "chatattention.h"
#include "sharedlook.h"
#include "chatwindows.h"
#include "chatform.h"
#include "chatrowmodel.h"
#include "collapseview.h"
#include "collapseviewitem.h"
#include "contactdelegate.h"
#include "contactlistmodel.h"
#include "litteriem.h"
#include "qnchatmessage.h"

namespace {

QListView *entries(CollapseView &view)
{
    return view.findChild<CollapseViewItem *>()->findChild<QListView *>("listWidget");
}

// Lets the end of the burst pass, then reads the group's header.
QString header(CollapseView &view)
{
    QCoreApplication::processEvents();
    return view.findChild<CollapseViewItem *>()->findChild<QPushButton *>("pushButton")->text();
}

// The rows as "uuid=nickname", in display order.
QStringList rows(CollapseView &view)
{
    QCoreApplication::processEvents();
    QStringList shown;
    const QAbstractItemModel *model = entries(view)->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex at = model->index(i, 0);
        shown << at.data(ContactListModel::UuidRole).toString() + "=" +
                     at.data(ContactListModel::NicknameRole).toString();
    }
    return shown;
}

// The row of uuid, invalid if none shows.
QModelIndex rowOf(CollapseView &view, const QString &uuid)
{
    QCoreApplication::processEvents();
    const QAbstractItemModel *model = entries(view)->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex at = model->index(i, 0);
        if (at.data(ContactListModel::UuidRole).toString() == uuid)
            return at;
    }
    return QModelIndex();
}

// Clicks the contact entry of uuid, as the user would, scrolling it into view.
void clickEntry(CollapseView &view, const QString &uuid)
{
    const QModelIndex at = rowOf(view, uuid);
    if (!at.isValid())
        QFAIL(qPrintable("no entry for " + uuid));
    QListView *list = entries(view);
    auto *area = view.findChild<QScrollArea *>("scrollArea");
    const QRect r = list->visualRect(at);
    const QPoint inContent = list->viewport()->mapTo(area->widget(), r.center());
    area->ensureVisible(inContent.x(), inContent.y(), 0, r.height());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

// The entry of uuid as painted now.
QImage paintedRow(CollapseView &view, const QString &uuid)
{
    QListView *list = entries(view);
    return list->viewport()->grab(list->visualRect(rowOf(view, uuid))).toImage();
}

// Opens uuid's chat window from its entry and waits until it is the active window.
chatForm *openActive(CollapseView &view, const QString &uuid)
{
    clickEntry(view, uuid);
    chatForm *window = view.user(uuid)->window;
    return window && QTest::qWaitForWindowActive(window) ? window : nullptr;
}

// The texts of the peer's bubbles, in order.
QStringList received(chatForm *window)
{
    QStringList texts;
    const ChatRowModel *rows = window->rows();
    for (int i = 0; i < rows->rowCount(); ++i) {
        if (rows->at(i).kind == ChatRow::Peer)
            texts << rows->at(i).text;
    }
    return texts;
}

QString centralSheet(chatForm *window)
{
    return window->findChild<QWidget *>("centralwidget")->styleSheet();
}

WS_MESSAGE message(const QString &fuuid, const QString &text)
{
    return WS_MESSAGE{99, "nick of sender", fuuid, text};
}

struct ShownView
{
    CollapseView view;
    ShownView()
    {
        view.resize(260, 500);
        view.show();
    }
    // Lists u1 alice and u2 bob once the view is on screen; false if it never gets there.
    bool withAliceAndBob()
    {
        if (!QTest::qWaitForWindowExposed(&view))
            return false;
        view.addCollapse(5, "u1", "alice");
        view.addCollapse(6, "u2", "bob");
        return true;
    }
    // Chat windows outlive the view by design; keep them off the next test.
    ~ShownView()
    {
        for (chatForm *w : chatWindows())
            delete w;
    }
};
} // namespace

class TestContactList : public QObject
{
    Q_OBJECT
private slots:
    void userWhoComesBackKeepsWindowAndHistory();
    void messageWaitsHiddenUntilTheClick();
    void unknownIdentifierChangesNothing_data();
    void unknownIdentifierChangesNothing();
    void usersAreKeyedByIdentifier_data();
    void usersAreKeyedByIdentifier();
    void themeReachesHiddenWindowsOnly_thoseThatExist();
    void manyUsersScrollAsOneList();
    void unreadCountsWhatTheUserDoesNotSee_data();
    void unreadCountsWhatTheUserDoesNotSee();
    void attentionOncePerBurstPerWindow_data();
    void attentionOncePerBurstPerWindow();
    void seeingTheWindowClearsTheMarks_data();
    void seeingTheWindowClearsTheMarks();
    void clickingAnOpenContactActivatesItsWindow();
    void windowTitleShowsTheNicknameAsIs_data();
    void windowTitleShowsTheNicknameAsIs();
    void recentReachesEveryWindowHoldingMessages_data();
    void recentReachesEveryWindowHoldingMessages();
    void badgeTakesTheThemeColour_data();
    void badgeTakesTheThemeColour();
    void verifiedMarkShowsBesideTheNickname();
    void historyKeysKeepAccountsApart();
    void notificationShowsOnePlainLine_data();
    void notificationShowsOnePlainLine();
};

void TestContactList::userWhoComesBackKeepsWindowAndHistory()
{
    ShownView s;
    CollapseView &view = s.view;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.addCollapse(5, "u1", "alice");
    QCOMPARE(header(view), QString("在线 (1/1)"));
    const Contact *record = view.user("u1");
    QVERIFY(record && record->listed);
    QCOMPARE(record->user.fd, 5);
    QCOMPARE(record->user.nickname, QString("alice"));

    clickEntry(view, "u1");
    chatForm *window = view.user("u1")->window;
    QVERIFY(window && window->isVisible());
    view.readMessage(message("u1", "hello"));
    QCOMPARE(received(window), QStringList{"hello"});
    window->close();

    view.delCollapse(5, "u1", "alice");
    QCOMPARE(header(view), QString("在线 (0/0)"));
    QVERIFY(view.user("u1")->listed == false);
    QCOMPARE(view.user("u1")->window, window);

    // Offline, the record stays: a late message still lands in the window.
    view.readMessage(message("u1", "still there?"));
    const QStringList history{"hello", "still there?"};
    QCOMPARE(received(window), history);

    view.addCollapse(8, "u1", "alice again");
    QCOMPARE(header(view), QString("在线 (1/1)"));
    QCOMPARE(view.user("u1")->user.fd, 8);
    QCOMPARE(view.user("u1")->user.nickname, QString("alice again"));
    QVERIFY(view.user("u1")->listed);
    QVERIFY(!window->isVisible());
    clickEntry(view, "u1");
    QCOMPARE(view.user("u1")->window, window);
    QVERIFY(window->isVisible());
    QCOMPARE(received(window), history);
    // The title is where replies go, so it follows the user's new nickname.
    QCOMPARE(window->findChild<QLabel *>("label_title")->text(), QString("alice again"));
    QCOMPARE(chatWindows().size(), 1);
}

void TestContactList::messageWaitsHiddenUntilTheClick()
{
    ShownView s;
    CollapseView &view = s.view;
    QVERIFY(s.withAliceAndBob());

    view.readMessage(message("u2", "psst"));
    chatForm *window = view.user("u2")->window;
    QVERIFY(window != nullptr);
    QVERIFY(!window->isVisible());
    QVERIFY(view.user("u1")->window == nullptr);
    QCOMPARE(received(window), QStringList{"psst"});
    // The title is the nickname from the table, not the message's sender name.
    QCOMPARE(window->findChild<QLabel *>("label_title")->text(), QString("bob"));

    clickEntry(view, "u2");
    QVERIFY(window->isVisible());
    QCOMPARE(view.user("u2")->window, window);
    QCOMPARE(received(window), QStringList{"psst"});
    // A second click shows the same window again.
    clickEntry(view, "u2");
    QCOMPARE(view.user("u2")->window, window);
    QCOMPARE(chatWindows().size(), 1);
}

void TestContactList::unknownIdentifierChangesNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("drop") << "drop";
    QTest::newRow("click") << "click";
}

void TestContactList::unknownIdentifierChangesNothing()
{
    QFETCH(QString, action);
    ShownView s;
    CollapseView &view = s.view;
    view.addCollapse(5, "u1", "alice");
    if (action == "drop")
        view.delCollapse(5, "nobody", "alice");
    else
        QMetaObject::invokeMethod(&view, "onTalkWindowItemClicked", Q_ARG(QString, "nobody"));
    QVERIFY(view.user("nobody") == nullptr);
    QVERIFY(view.user("u1")->listed);
    QVERIFY(view.user("u1")->window == nullptr);
    QCOMPARE(chatWindows().size(), 0);
    QCOMPARE(header(view), QString("在线 (1/1)"));
}

// Steps: "+id=nick" (joins or is listed), "-id" (leaves), "m:id:nick:text" (a
// message from id, signed nick). Then the rows, and every waiting window as
// "id:title:texts".
void TestContactList::usersAreKeyedByIdentifier_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("windows");
    QTest::newRow("joined and then listed: one person")
        << QStringList{"+u2=bob", "+u1=alice", "+u2=bob"} << QStringList{"u2=bob", "u1=alice"}
        << QStringList{};
    QTest::newRow("joined and listed, then gone: no ghost")
        << QStringList{"+u2=bob", "+u2=bob", "-u2"} << QStringList{} << QStringList{};
    QTest::newRow("listed again under a new nickname")
        << QStringList{"+u1=alice", "+u1=ann"} << QStringList{"u1=ann"} << QStringList{};
    QTest::newRow("unknown sender is listed, the message waits")
        << QStringList{"+u1=alice", "m:u9:eve:hi there"} << QStringList{"u1=alice", "u9=eve"}
        << QStringList{"u9:eve:hi there"};
    QTest::newRow("unknown sender, then the user list names them")
        << QStringList{"m:u9:eve:first", "m:u9:eve:second", "+u9=eve", "+u1=alice"}
        << QStringList{"u9=eve", "u1=alice"} << QStringList{"u9:eve:first|second"};
    QTest::newRow("identifiers differ by case")
        << QStringList{"+u1=alice", "m:U1:ALICE:hey"} << QStringList{"u1=alice", "U1=ALICE"}
        << QStringList{"U1:ALICE:hey"};
    QTest::newRow("message without identifier is not listed")
        << QStringList{"+u1=alice", "m::ghost:boo"} << QStringList{"u1=alice"} << QStringList{};
    // L: the connection ends; the next one names users anew.
    QTest::newRow("after a loss nobody is listed")
        << QStringList{"+u1=alice", "m:u1:alice:x", "L"} << QStringList{} << QStringList{"u1:alice:x"};
    QTest::newRow("returning peer, new identifier, gets the window")
        << QStringList{"m:u1:bob:hi", "L", "+u2=bob"} << QStringList{"u2=bob"} << QStringList{"u2:bob:hi"};
    QTest::newRow("returning peer under the same identifier")
        << QStringList{"m:u1:bob:hi", "L", "+u1=bob"} << QStringList{"u1=bob"} << QStringList{"u1:bob:hi"};
    QTest::newRow("returning peer writes before the list names them")
        << QStringList{"m:u1:bob:hi", "L", "m:u2:bob:again"} << QStringList{"u2=bob"}
        << QStringList{"u2:bob:hi|again"};
    QTest::newRow("two users now have the nickname: no guess")
        << QStringList{"m:u1:bob:hi", "L", "+u2=bob", "+u3=bob"} << QStringList{"u2=bob", "u3=bob"}
        << QStringList{"u1:bob:hi"};
    QTest::newRow("two windows had the nickname: no guess")
        << QStringList{"m:u1:bob:a", "m:u2:bob:b", "L", "+u3=bob"} << QStringList{"u3=bob"}
        << QStringList{"u1:bob:a", "u2:bob:b"};
    QTest::newRow("old identifier seen again takes its window back")
        << QStringList{"m:u1:bob:hi", "L", "+u2=bob", "+u1=bob"} << QStringList{"u2=bob", "u1=bob"}
        << QStringList{"u1:bob:hi"};
    QTest::newRow("second loss: the window stays with its last user")
        << QStringList{"m:u1:bob:hi", "L", "+u2=bob", "L", "+u3=bob"} << QStringList{"u3=bob"}
        << QStringList{"u3:bob:hi"};
    QTest::newRow("another nickname gets no window")
        << QStringList{"m:u1:bob:hi", "L", "+u2=ann"} << QStringList{"u2=ann"} << QStringList{"u1:bob:hi"};
    // A trailing * marks a verified account: it and an unverified namesake are two people.
    QTest::newRow("an account's window never goes to a namesake")
        << QStringList{"m:u1:bob*:hi", "L", "+u2=bob"} << QStringList{"u2=bob"} << QStringList{"u1:bob:hi"};
    QTest::newRow("nor a namesake's to the account")
        << QStringList{"m:u1:bob:hi", "L", "+u2=bob*"} << QStringList{"u2=bob"} << QStringList{"u1:bob:hi"};
    QTest::newRow("the account coming back gets its window")
        << QStringList{"m:u1:bob*:hi", "L", "+u2=bob*"} << QStringList{"u2=bob"} << QStringList{"u2:bob:hi"};
    QTest::newRow("an account and a namesake online: each its own")
        << QStringList{"m:u1:bob*:a", "L", "+u2=bob", "+u3=bob*"} << QStringList{"u2=bob", "u3=bob"}
        << QStringList{"u3:bob:a"};
}

void TestContactList::usersAreKeyedByIdentifier()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, windows);
    ShownView s;
    CollapseView &view = s.view;
    for (const QString &step : steps) {
        if (step.startsWith("m:")) {
            const QStringList f = step.split(':');
            QString name = f.at(2);
            const bool verified = name.endsWith('*');
            name.remove('*');
            view.readMessage(WS_MESSAGE{7, name, f.at(1), f.at(3), verified});
        } else if (step == "L") {
            view.connectionLost();
        } else if (step.startsWith('+')) {
            QString name = step.section('=', 1);
            const bool verified = name.endsWith('*');
            name.remove('*');
            view.addCollapse(1, step.mid(1).section('=', 0, 0), name, verified);
        } else {
            view.delCollapse(1, step.mid(1), QString());
        }
    }
    QCOMPARE(::rows(view), rows);
    QCOMPARE(header(view), QString("在线 (%1/%1)").arg(rows.size()));
    QStringList waiting;
    for (chatForm *w : chatWindows()) {
        QVERIFY(!w->isVisible());
        waiting << w->peerUuid() + ":" + w->findChild<QLabel *>("label_title")->text() + ":" +
                       received(w).join('|');
        // The user a window writes to is the one whose messages it shows.
        QCOMPARE(view.user(w->peerUuid())->window, w);
    }
    waiting.sort();
    QCOMPARE(waiting, windows);
    for (const QString &row : rows) {
        const Contact *record = view.user(row.section('=', 0, 0));
        QVERIFY(record != nullptr && record->listed);
        QCOMPARE(record->user.nickname, row.section('=', 1));
    }
}

void TestContactList::themeReachesHiddenWindowsOnly_thoseThatExist()
{
    ShownView s;
    CollapseView &view = s.view;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const char *id : {"a", "b", "c"})
        view.addCollapse(1, id, QString("nick %1").arg(id));
    clickEntry(view, "a");
    chatForm *opened = view.user("a")->window;
    opened->close();
    view.readMessage(message("b", "hi"));
    chatForm *waiting = view.user("b")->window;
    QVERIFY(!opened->isVisible() && !waiting->isVisible());

    const QString colour = "rgb(49, 166, 107)";
    view.onThemeColorChange(colour);
    const QString expected = "#centralwidget{background-color:" + colour + ";}";
    QCOMPARE(centralSheet(opened), expected);
    QCOMPARE(centralSheet(waiting), expected);
    QVERIFY(view.user("c")->window == nullptr);
    // Shown for the first time, the waiting window is painted in the colour.
    waiting->show();
    QVERIFY(QTest::qWaitForWindowExposed(waiting));
    auto *central = waiting->findChild<QWidget *>("centralwidget");
    QCOMPARE(QColor(central->grab().toImage().pixel(central->width() / 2, 20)), QColor(49, 166, 107));

    // A window made later starts with its own default colour.
    clickEntry(view, "c");
    QVERIFY(!centralSheet(view.user("c")->window).contains(colour));
}

// More users than fit: the whole list scrolls, every entry at full height.
void TestContactList::manyUsersScrollAsOneList()
{
    ShownView s;
    CollapseView &view = s.view;
    view.resize(280, 300);
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 12; ++i)
        view.addCollapse(i, QString("u%1").arg(i), QString("user %1").arg(i));
    QApplication::processEvents();
    QCOMPARE(entries(view)->viewport()->height(), 12 * 54);
    QCOMPARE(rows(view).size(), 12);
    auto *area = view.findChild<QScrollArea *>("scrollArea");
    QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
    // The last entry can be brought into view and opened.
    clickEntry(view, "u11");
    QVERIFY(view.user("u11")->window && view.user("u11")->window->isVisible());
}

// Where the peer's chat window is when messages arrive.
enum class Window { None, Closed, Behind, Active };
Q_DECLARE_METATYPE(Window)

void TestContactList::unreadCountsWhatTheUserDoesNotSee_data()
{
    QTest::addColumn<Window>("window");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("unread");
    QTest::newRow("not opened yet") << Window::None << QStringList{"hi"} << 1;
    QTest::newRow("not opened yet, three") << Window::None << QStringList{"a", "b", "c"} << 3;
    QTest::newRow("empty texts show nothing") << Window::None << QStringList{"", "a", ""} << 1;
    QTest::newRow("closed") << Window::Closed << QStringList{"a", "b"} << 2;
    QTest::newRow("open behind another") << Window::Behind << QStringList{"a"} << 1;
    QTest::newRow("open and active") << Window::Active << QStringList{"a", "b"} << 0;
}

void TestContactList::unreadCountsWhatTheUserDoesNotSee()
{
    QFETCH(Window, window);
    QFETCH(QStringList, texts);
    QFETCH(int, unread);
    ShownView s;
    CollapseView &view = s.view;
    QVERIFY(s.withAliceAndBob());
    if (window != Window::None)
        QVERIFY(openActive(view, "u2"));
    if (window == Window::Closed)
        view.user("u2")->window->close();
    if (window == Window::Behind)
        QVERIFY(openActive(view, "u1"));

    QSignalSpy alerts(&view, &CollapseView::sigUnreadMessage);
    for (const QString &text : texts)
        view.readMessage(message("u2", text));
    chatForm *chat = view.user("u2")->window;
    QCOMPARE(view.unread("u2"), unread);
    QCOMPARE(rowOf(view, "u2").data(ContactListModel::UnreadRole).toInt(), unread);
    QCOMPARE(chat->windowTitle(), unread > 0 ? QString("bob (%1)").arg(unread) : QString("bob"));
    // The title bar keeps the bare nickname: it is where replies go.
    QCOMPARE(chat->findChild<QLabel *>("label_title")->text(), QString("bob"));
    QCOMPARE(view.unread("u1"), 0);
    QCOMPARE(alerts.count(), unread);
    if (unread > 0) {
        const QList<QVariant> last = alerts.last();
        QCOMPARE(last.at(0).value<QWidget *>(), static_cast<QWidget *>(chat));
        QCOMPARE(last.at(1).toString(), QString("u2"));
        QCOMPARE(last.at(2).toString(), QString("bob"));
        QCOMPARE(last.at(3).toString(), texts.filter(QRegularExpression(".")).last());
    }

    // Offline and back: the messages are still unread.
    view.delCollapse(6, "u2", "bob");
    view.addCollapse(7, "u2", "bobby");
    QCOMPARE(rowOf(view, "u2").data(ContactListModel::UnreadRole).toInt(), unread);
    QCOMPARE(chat->windowTitle(), unread > 0 ? QString("bobby (%1)").arg(unread) : QString("bobby"));
}

void TestContactList::attentionOncePerBurstPerWindow_data()
{
    // A burst of messages to the listed users ("u1 u2 u1 ..."); alerted:
    // the windows the hint goes to, once each ("home" is the view's window).
    QTest::addColumn<bool>("bobOpenBehind");
    QTest::addColumn<QString>("burst");
    QTest::addColumn<QStringList>("alerted");
    QTest::newRow("one hidden window") << false << "u2 u2 u2 u2 u2" << QStringList{"home"};
    QTest::newRow("two hidden windows share home") << false << "u1 u2 u1 u2 u1" << QStringList{"home"};
    QTest::newRow("a window behind another") << true << "u2 u2 u2" << QStringList{"bob"};
}

void TestContactList::attentionOncePerBurstPerWindow()
{
    QFETCH(bool, bobOpenBehind);
    QFETCH(QString, burst);
    QFETCH(QStringList, alerted);
    ShownView s;
    CollapseView &view = s.view;
    QVERIFY(s.withAliceAndBob());
    // The user works elsewhere: alice's window, or another program's.
    QWidget elsewhere;
    if (bobOpenBehind) {
        QVERIFY(openActive(view, "u2"));
        QVERIFY(openActive(view, "u1"));
    } else {
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    }
    auto *attention = view.findChild<ChatAttention *>();
    QSignalSpy alerts(attention, &ChatAttention::sigAlerted);
    QSignalSpy unread(&view, &CollapseView::sigUnreadMessage);
    const auto names = [&] {
        QStringList got;
        for (const QList<QVariant> &alert : alerts) {
            auto *target = alert.at(0).value<QWidget *>();
            got << (target == view.window() ? QString("home") : static_cast<chatForm *>(target)->peerNickname());
        }
        return got;
    };

    // Two bursts: each draws the user once per window, however many messages it holds.
    const QStringList senders = burst.split(' ');
    for (int round = 1; round <= 2; ++round) {
        for (const QString &sender : senders)
            view.readMessage(message(sender, "m"));
        QCOMPARE(unread.count(), round * senders.size());
        QTRY_COMPARE(alerts.count(), round * alerted.size());
        QCoreApplication::processEvents();
        QCOMPARE(names().mid((round - 1) * alerted.size()), alerted);
    }
}

void TestContactList::seeingTheWindowClearsTheMarks_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("click on the entry") << "entry";
    QTest::newRow("click on the notification") << "notification";
    QTest::newRow("window activated") << "activate";
}

void TestContactList::seeingTheWindowClearsTheMarks()
{
    QFETCH(QString, how);
    ShownView s;
    CollapseView &view = s.view;
    QVERIFY(s.withAliceAndBob());
    if (how == "activate") {
        QVERIFY(openActive(view, "u1"));
        QVERIFY(openActive(view, "u2"));
    }
    const QImage plain = paintedRow(view, "u1");
    view.readMessage(message("u1", "one"));
    view.readMessage(message("u1", "two"));
    chatForm *chat = view.user("u1")->window;
    QCOMPARE(view.unread("u1"), 2);
    QVERIFY(paintedRow(view, "u1") != plain);  // badge and bold nickname

    if (how == "entry")
        clickEntry(view, "u1");
    else if (how == "notification")
        emit view.findChild<ChatAttention *>()->sigOpenChat("u1");
    else
        chat->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(chat));
    QCOMPARE(view.unread("u1"), 0);
    QCOMPARE(rowOf(view, "u1").data(ContactListModel::UnreadRole).toInt(), 0);
    QCOMPARE(chat->windowTitle(), QString("alice"));
    if (how != "entry")  // a click leaves the row under the mouse
        QCOMPARE(paintedRow(view, "u1"), plain);
    QCOMPARE(received(chat), (QStringList{"one", "two"}));
}

void TestContactList::clickingAnOpenContactActivatesItsWindow()
{
    ShownView s;
    CollapseView &view = s.view;
    QVERIFY(s.withAliceAndBob());
    chatForm *first = openActive(view, "u1");
    QVERIFY(first);
    QVERIFY(openActive(view, "u2"));
    QVERIFY(!first->isActiveWindow());
    clickEntry(view, "u1");
    QVERIFY(QTest::qWaitForWindowActive(first));
    QCOMPARE(chatWindows().size(), 2);
}

void TestContactList::windowTitleShowsTheNicknameAsIs_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<int>("messages");
    QTest::newRow("plain") << "bob" << 0;
    QTest::newRow("plain, unread") << "bob" << 2;
    QTest::newRow("modified mark") << "a[*]b" << 0;
    QTest::newRow("modified mark, unread") << "[*]" << 1;
    QTest::newRow("doubled mark") << "x[*][*]" << 0;
    QTest::newRow("markup and percent") << "<b>%1</b>" << 1;
}

// The title the desktop shows, not just the text handed to the toolkit.
void TestContactList::windowTitleShowsTheNicknameAsIs()
{
    QFETCH(QString, nickname);
    QFETCH(int, messages);
    ShownView s;
    CollapseView &view = s.view;
    QVERIFY(s.withAliceAndBob());
    view.addCollapse(6, "u2", nickname);
    QVERIFY(openActive(view, "u2"));
    QVERIFY(openActive(view, "u1"));
    for (int i = 0; i < messages; ++i)
        view.readMessage(message("u2", "text"));
    const QString shown = view.user("u2")->window->windowHandle()->title();
    QCOMPARE(shown, messages > 0 ? nickname + QString(" (%1)").arg(messages) : nickname);
}

void TestContactList::recentReachesEveryWindowHoldingMessages_data()
{
    QTest::addColumn<QString>("conversation");
    QTest::addColumn<bool>("listed");
    QTest::newRow("received, the sender left") << "received" << true;
    QTest::newRow("own words, window closed, the peer left") << "sent" << true;
    QTest::newRow("window opened and closed, nothing said") << "opened" << false;
    QTest::newRow("an empty text adds no row") << "empty" << false;
}

// Users who left are not in "在线" any more: their conversations are reached
// through "最近", by a click on the row as the user would.
void TestContactList::recentReachesEveryWindowHoldingMessages()
{
    QFETCH(QString, conversation);
    QFETCH(bool, listed);
    ShownView shown;
    QVERIFY(shown.withAliceAndBob());
    CollapseView &view = shown.view;
    CollapseViewItem *recent = view.recent();
    QVERIFY(!recent->isVisible());

    if (conversation == "received") {
        view.readMessage(message("u1", "are you there?"));
    } else if (conversation == "empty") {
        view.readMessage(message("u1", ""));
    } else {
        chatForm *window = openActive(view, "u1");
        QVERIFY(window != nullptr);
        if (conversation == "sent")
            window->showMsg("see you", true);
        window->close();
    }
    view.delCollapse(5, "u1", "alice");
    QCOMPARE(rowOf(view, "u1").isValid(), false);
    QCoreApplication::processEvents();
    QCOMPARE(recent->isVisible(), listed);
    if (!listed)
        return;

    QListView *list = recent->findChild<QListView *>("listWidget");
    const QModelIndex row = list->model()->index(0, 0);
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(row.data(ContactListModel::NicknameRole).toString(), QString("alice"));
    auto *area = view.findChild<QScrollArea *>("scrollArea");
    const QRect r = list->visualRect(row);
    const QPoint inContent = list->viewport()->mapTo(area->widget(), r.center());
    area->ensureVisible(inContent.x(), inContent.y(), 0, r.height());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    chatForm *window = view.user("u1")->window;
    QVERIFY(window != nullptr && window->isVisible());
    const ChatRowModel *rows = window->rows();
    QCOMPARE(rows->at(rows->rowCount() - 1).text, QString(conversation == "sent" ? "see you" : "are you there?"));
}

void TestContactList::badgeTakesTheThemeColour_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QColor>("colour");  // the theme the badge follows
    QTest::addColumn<bool>("darkened");
    QTest::newRow("default") << QString() << QColor(22, 154, 218) << false;
    QTest::newRow("preset") << "rgb(49, 166, 107)" << QColor(49, 166, 107) << false;
    QTest::newRow("from the dialog") << "rgb(128,77,77)" << QColor(128, 77, 77) << false;
    // Too light to stand out on the near-white list.
    QTest::newRow("light") << "rgb(255, 226, 120)" << QColor(255, 226, 120) << true;
    QTest::newRow("yellow preset") << "rgb(240, 188, 89)" << QColor(240, 188, 89) << true;
    QTest::newRow("pale teal preset") << "rgb(122, 197, 196)" << QColor(122, 197, 196) << true;
    QTest::newRow("white") << "rgb(255,255,255)" << QColor(Qt::white) << true;
    QTest::newRow("out of range ignored") << "rgb(300, 0, 0)" << QColor(22, 154, 218) << false;
    QTest::newRow("not a colour ignored") << "rgb(1, 2" << QColor(22, 154, 218) << false;
}

void TestContactList::badgeTakesTheThemeColour()
{
    QFETCH(QString, theme);
    QFETCH(QColor, colour);
    QFETCH(bool, darkened);
    CollapseView view;
    if (!theme.isNull())
        view.onThemeColorChange(theme);
    auto *delegate = qobject_cast<ContactDelegate *>(entries(view)->itemDelegate());
    const QColor badge = delegate->badgeColor();
    QCOMPARE(badge != colour, darkened);
    QVERIFY2(SharedLook::contrastRatio(badge, Qt::white) >= 3.0, qPrintable(badge.name()));
    QVERIFY2(qAbs(badge.hsvHue() - colour.hsvHue()) <= 3, qPrintable(badge.name()));
    QCOMPARE(ContactDelegate::badgeTextColor(badge), QColor(Qt::white));
}

// Pixels of the mark's colour in `area` of a painted row.
int markPixels(const QImage &row, const QRect &area)
{
    int count = 0;
    const QColor mark(0x09, 0xA3, 0xDC);
    for (int y = area.top(); y <= area.bottom() && y < row.height(); ++y) {
        for (int x = area.left(); x <= area.right() && x < row.width(); ++x) {
            const QColor c = row.pixelColor(x, y);
            if (std::abs(c.red() - mark.red()) < 40 && std::abs(c.green() - mark.green()) < 40
                && std::abs(c.blue() - mark.blue()) < 40)
                ++count;
        }
    }
    return count;
}

void TestContactList::verifiedMarkShowsBesideTheNickname()
{
    ShownView s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    s.view.addCollapse(5, "u1", "alice", true);
    s.view.addCollapse(6, "u2", "alice", false);
    const QImage verified = paintedRow(s.view, "u1");
    // Where the entry that painted the row put its mark and its nickname.
    LitterIem *entry = nullptr;
    for (LitterIem *candidate : s.view.findChildren<LitterIem *>()) {
        if (candidate->findChild<QLabel *>("label_verified")->isVisibleTo(candidate))
            entry = candidate;
    }
    QVERIFY(entry != nullptr);
    const auto *markLabel = entry->findChild<QLabel *>("label_verified");
    const auto *nameLabel = entry->findChild<QLabel *>("label_name");
    const QRect mark(markLabel->mapTo(entry, QPoint(0, 0)), markLabel->size());
    const QRect name(nameLabel->mapTo(entry, QPoint(0, 0)), nameLabel->size());
    QVERIFY2(mark.left() >= name.right() && QRect(QPoint(0, 0), verified.size()).contains(mark),
             "the mark sits beside the nickname, inside the row");
    QVERIFY(markPixels(verified, mark) > 0);
    // The namesake's row (whatever its highlight) shows only its background there.
    const QImage namesake = paintedRow(s.view, "u2");
    const QColor background = namesake.pixelColor(namesake.width() - 4, mark.center().y());
    int drawn = 0;
    for (int y = mark.top(); y <= mark.bottom(); ++y) {
        for (int x = mark.left(); x <= mark.right(); ++x)
            drawn += namesake.pixelColor(x, y) != background ? 1 : 0;
    }
    QCOMPARE(drawn, 0);

    // The chat window's title shows it too, beside the nickname, and only for the account.
    for (const QString &uuid : {QString("u1"), QString("u2")}) {
        chatForm *window = openActive(s.view, uuid);
        QVERIFY(window != nullptr);
        const auto *title = window->findChild<QLabel *>("label_title");
        const auto *titleMark = window->findChild<QLabel *>("label_verified");
        QCOMPARE(title->text(), QString("alice"));
        QCOMPARE(titleMark->isVisible(), uuid == "u1");
        if (titleMark->isVisible()) {
            QVERIFY(titleMark->geometry().left() >= title->geometry().right());
            QVERIFY(window->rect().contains(titleMark->mapTo(window, titleMark->rect().center())));
        }
        window->hide();
    }
}

// A conversation is kept under a key no unverified nickname can produce for an
// account, so a namesake never continues an account's history, nor the reverse.
void TestContactList::historyKeysKeepAccountsApart()
{
    const QString mark = QString::fromUtf8("✔");
    const QStringList names{"alice", "", mark, mark + "alice", mark + ":alice", mark + mark + ":alice", ":alice"};
    QHash<QString, QString> owners;
    for (const QString &name : names) {
        for (bool verified : {false, true}) {
            const QString key = chatForm::historyKey(name, verified);
            const QString who = (verified ? "account " : "nickname ") + name;
            QVERIFY2(!owners.contains(key), qPrintable(who + " shares a key with " + owners.value(key)));
            owners.insert(key, who);
        }
    }
    // Unverified peers keep the key they always had: earlier histories stay theirs.
    QCOMPARE(chatForm::historyKey("alice", false), QString("alice"));
}

void TestContactList::notificationShowsOnePlainLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("one line") << "你好" << "你好";
    QTest::newRow("first line only") << "first\nsecond" << "first";
    QTest::newRow("blank lines skipped") << "\n  \r\nthird\nfourth" << "third";
    QTest::newRow("markup stays text") << "<b>x</b> & <a href=y>" << "＜b＞x＜/b＞ ＆ ＜a href=y＞";
    QTest::newRow("control characters dropped") << "a\x1b[31mb\x07" << "a[31mb";
    QTest::newRow("only blanks") << " \n\n " << "";
    QTest::newRow("long text cut") << QString(100, 'x') << QString(80, 'x') + QChar(0x2026);
    QTest::newRow("emoji not split") << QString(79, 'x') + "😀😀" << QString(79, 'x') + QChar(0x2026);
}

void TestContactList::notificationShowsOnePlainLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(ChatAttention::plainLine(text), line);
}

QTEST_MAIN(TestContactList)
#include "tst_contactlist.moc"
