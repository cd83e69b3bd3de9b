// The main form: placement, the network road to the contact list, the theme.
#include <thread>

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QtTest>

#include "chatwindows.h"
#include "chatform.h"
#include "chatrowmodel.h"
#include "collapseview.h"
#include "collapseviewitem.h"
#include "contactlistmodel.h"
#include "colorpickform.h"
#include "config.h"
#include "connectionkeeper.h"
#include "mainform.h"
#include "mivo_client.h"
#include "serverconnection.h"
#include "qnchatmessage.h"

namespace {
// How many connections a signal has; QObject keeps the count protected. The
// inherited member is reached through a member pointer, since casting the
// sender to this type would be an invalid downcast.
struct Receivers : QObject
{
    // Returns how many connections the signal, given in SIGNAL() form, has. The call goes through
    // a pointer to the protected member taken in this derived class's scope, where naming it is
    // allowed.
    static int of(const QObject *sender, const char *signal)
    {
        int (QObject::*count)(const char *) const = &Receivers::receivers;
        return (sender->*count)(signal);
    }
};

// Hands a server frame to the main form the way the library does: from a
// thread of its own, through the registered receiver.
void fromServer(const std::string &json)
{
    // The lambda captures its own copy of the string, so the thread does not depend on the
    // caller's object.
    std::thread network([json] {
        std::string copy = json;
        // &copy[0] gives the writable buffer that the callback's char pointer parameter needs,
        // with its length passed alongside.
        client_callBack(1, WS_KIND_TEXT, &copy[0], unsigned(copy.size()));
    });
    // join waits only for the callback to return. The contact list changes later, in the GUI
    // thread, which is why callers poll with QTRY.
    network.join();
}

std::string users(const char *kind, int fd, const char *uuid, const char *nickname)
{
    // users("newjoin", 7, "u", "n") gives
    // {"stype":"newjoin","arrayUser":[{"fd":7,"uuid":"u","nickname":"n"}]}. The two-string arg
    // call fills %3 and %4 together, and values are inserted without JSON escaping.
    return QString(R"({"stype":"%1","arrayUser":[{"fd":%2,"uuid":"%3","nickname":"%4"}]})")
        .arg(kind).arg(fd).arg(uuid, nickname).toStdString();
}

// "rgb(r, g, b)" as a colour.
QColor rgb(const QString &text)
{
    // For "rgb(12,34,56)", removing the prefix and the ")" leaves "12,34,56", which splits into
    // 12, 34 and 56.
    const QStringList parts = QString(text).remove("rgb(").remove(')').split(',');
    return QColor(parts.at(0).toInt(), parts.at(1).toInt(), parts.at(2).toInt());
}

// The nicknames the contact list shows, in order.
QStringList shownNicknames(MainForm &form)
{
    // Lets queued model updates run before the rows are read.
    QCoreApplication::processEvents();
    // Reads the model behind the view named listWidget, so the rows are the ones that view is
    // given.
    const QAbstractItemModel *model = form.contactList()->findChild<QListView *>("listWidget")->model();
    QStringList shown;
    for (int i = 0; i < model->rowCount(); ++i)
        shown << model->index(i, 0).data(ContactListModel::NicknameRole).toString();
    return shown;
}

QString groupHeader(MainForm &form)
{
    QCoreApplication::processEvents();
    // The text on the first CollapseViewItem's button, which holds the group header with its
    // counts.
    return form.contactList()->findChild<CollapseViewItem *>()->findChild<QPushButton *>("pushButton")->text();
}

// Types text as a user would: Latin letters as keys, other characters
// committed by an input method.
void type(QWidget *field, const QString &text)
{
    for (const QChar c : text) {
        // Codes below 0x80 are sent as key clicks, since keyClick takes a single Latin-1 char. Any
        // other character is committed as an input method would commit it.
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            // One commit event per character, delivered synchronously to the field.
            QInputMethodEvent commit;
            commit.setCommitString(c);
            QCoreApplication::sendEvent(field, &commit);
        }
    }
}

// A shown, active main form listing alice, Bob, ALFRED and 王小红.
struct SearchableForm
{
    // Built with descriptor 3; fd() then reports 3, as opensAtTheTopRightOfThisDesktop checks.
    MainForm form{3};
    // Members initialise in declaration order, so form already exists when the search field is
    // looked up.
    QLineEdit *search = form.findChild<QLineEdit *>("search");
    const QStringList everyone{"alice", "Bob", "ALFRED", "王小红"};

    // Shows the form, then adds the four users in list order with fds 0 to 3 and uuids u0 to u3.
    // Returns false if the window never becomes active, which the search tests need for keyboard
    // focus.
    bool ready()
    {
        form.show();
        form.activateWindow();
        for (int i = 0; i < everyone.size(); ++i)
            form.contactList()->addCollapse(i, QString("u%1").arg(i), everyone.at(i));
        return QTest::qWaitForWindowActive(&form);
    }
};

} // namespace

class TestMainForm : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void topRightPosition_data();
    void topRightPosition();
    void opensAtTheTopRightOfThisDesktop();
    void networkEventsReachTheContactList();
    void skinButtonShowsOnePickerConnectedOnce();
    void themeColourRestylesCentralWidgetAndChatWindows_data();
    void themeColourRestylesCentralWidgetAndChatWindows();
    void navigationButtonsSwitchPages_data();
    void navigationButtonsSwitchPages();
    void closeButtonHidesTheForm();
    void typingInTheSearchFieldFiltersContacts_data();
    void typingInTheSearchFieldFiltersContacts();
    void searchFieldKeepsItsSeedTextAtRest();
    void enterInTheSearchFieldOpensTheFirstMatch_data();
    void enterInTheSearchFieldOpensTheFirstMatch();
    void endOfTheConnectionIsShown_data();
    void endOfTheConnectionIsShown();
};

void TestMainForm::cleanup()
{
    // Deletes each chat window a test opened, so later tests count and look at windows afresh.
    for (chatForm *w : chatWindows())
        delete w;
    // Clears the registered receiver, which pointed at the connection of a form already destroyed
    // at the end of the test.
    setObj(nullptr);
    // A chosen colour lasts: the next test starts at the default again.
    Singleton<Config>::getInstance()->setThemeColor(Singleton<Config>::getInstance()->colorList.front());
}

void TestMainForm::topRightPosition_data()
{
    QTest::addColumn<int>("desktop");
    QTest::addColumn<QPoint>("corner");
    // With width 298 and a margin of 10: 1920 - 298 - 10 = 1612, and y is the margin, 10.
    QTest::newRow("1920") << 1920 << QPoint(1612, 10);
    QTest::newRow("two screens") << 3840 << QPoint(3532, 10);
    QTest::newRow("1024") << 1024 << QPoint(716, 10);
}

void TestMainForm::topRightPosition()
{
    QFETCH(int, desktop);
    QFETCH(QPoint, corner);
    QCOMPARE(MainForm::topRightPosition(desktop, 298), corner);
}

void TestMainForm::opensAtTheTopRightOfThisDesktop()
{
    MainForm form(3);
    QCOMPARE(form.width(), 298);
    // virtualSize spans all screens, so the form sits at the right edge of the whole desktop, not
    // just the primary screen.
    const int desktop = QGuiApplication::primaryScreen()->virtualSize().width();
    QCOMPARE(form.pos(), QPoint(desktop - 298 - MAIN_FORM_OADDING, MAIN_FORM_OADDING));
    QCOMPARE(form.fd(), 3);
    QCOMPARE(receiverObject(), form.connection());
    QVERIFY(form.contactList() != nullptr);
    // The contact list is placed on page_4 of the form.
    QCOMPARE(form.contactList()->parentWidget(), form.findChild<QWidget *>("page_4"));
}

// Fields with distinct values, so that a swap of any two shows.
void TestMainForm::networkEventsReachTheContactList()
{
    MainForm form(3);
    form.show();
    CollapseView *view = form.contactList();

    // The frame goes through the library callback on another thread, and QTRY waits until the GUI
    // thread has handled it.
    fromServer(users("newjoin", 7, "u", "n"));
    QTRY_VERIFY_WITH_TIMEOUT(view->user("u") != nullptr, 10000);
    QCOMPARE(view->user("u")->user.fd, 7);
    QCOMPARE(view->user("u")->user.nickname, QString("n"));
    QVERIFY(view->user("u")->listed);

    // A message from a listed user creates that user's chat window, left hidden, with the text as
    // the peer's last row.
    fromServer(R"({"stype":"message","ffd":7,"form":"n","fuuid":"u","message":"hello"})");
    QTRY_VERIFY_WITH_TIMEOUT(view->user("u")->window != nullptr, 10000);
    chatForm *window = view->user("u")->window;
    QVERIFY(!window->isVisible());
    const ChatRowModel *rows = window->rows();
    QVERIFY(rows->rowCount() > 0);
    const ChatRow &last = rows->at(rows->rowCount() - 1);
    QCOMPARE(last.text, QString("hello"));
    QCOMPARE(last.kind, ChatRow::Peer);

    // dropline unlists the user, but the same chat window stays attached to them.
    fromServer(users("dropline", 7, "u", "n"));
    QTRY_VERIFY_WITH_TIMEOUT(view->user("u")->listed == false, 10000);
    QCOMPARE(view->user("u")->window, window);
}

void TestMainForm::skinButtonShowsOnePickerConnectedOnce()
{
    MainForm form(3);
    form.show();
    auto *skin = form.findChild<QPushButton *>("pushButton_skin");
    // The first click creates the picker singleton and its connection; the count taken after it is
    // the baseline.
    QTest::mouseClick(skin, Qt::LeftButton);
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    const int connections = Receivers::of(picker, SIGNAL(themColorChanged(QString)));
    QTest::mouseClick(skin, Qt::LeftButton);
    QTest::mouseClick(skin, Qt::LeftButton);

    QVERIFY(picker->isVisible());
    int pickers = 0;
    // Counts top-level ColorPickForm widgets to check that the repeated clicks did not create a
    // second picker.
    for (QWidget *w : QApplication::topLevelWidgets())
        pickers += qobject_cast<ColorPickForm *>(w) != nullptr;
    QCOMPARE(pickers, 1);
    // Pressed again and again, the form still follows each colour once.
    QCOMPARE(Receivers::of(picker, SIGNAL(themColorChanged(QString))), connections);
    // The picker is a singleton that outlives the form, so it is closed here to leave later tests
    // without it.
    picker->close();
}

void TestMainForm::themeColourRestylesCentralWidgetAndChatWindows_data()
{
    QTest::addColumn<QString>("colour");
    // Both the spaced and the compact rgb() spellings must pass into the style sheet unchanged.
    QTest::newRow("preset") << "rgb(218, 67, 78)";
    QTest::newRow("from the dialog") << "rgb(12,34,56)";
}

void TestMainForm::themeColourRestylesCentralWidgetAndChatWindows()
{
    QFETCH(QString, colour);
    MainForm form(3);
    auto *central = form.findChild<QWidget *>("centralwidget");
    // The default theme before any choice. simplified() collapses the whitespace in the stored
    // sheet.
    QCOMPARE(central->styleSheet().simplified(), QString("#centralwidget{ background-color: rgb(22, 154, 218); }"));
    form.contactList()->addCollapse(1, "u", "n");
    // A message creates the peer's chat window without showing it, so the restyling of hidden
    // windows is covered.
    form.contactList()->readMessage(WS_MESSAGE{1, "n", "u", "hidden window"});

    QTest::mouseClick(form.findChild<QPushButton *>("pushButton_skin"), Qt::LeftButton);
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    // Emits the picker's signal directly instead of going through its dialog.
    emit picker->themColorChanged(colour);

    QCOMPARE(central->styleSheet(), "#centralwidget{background-color:" + colour + ";}");
    // The form was never shown: on its first showing the header has the colour.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Samples the rendered form at the horizontal centre, 60 pixels down, to check the new colour
    // is actually painted and not only set as sheet text.
    QCOMPARE(QColor(central->grab().toImage().pixel(central->width() / 2, 60)), rgb(colour));
    chatForm *window = form.contactList()->user("u")->window;
    QCOMPARE(window->findChild<QWidget *>("centralwidget")->styleSheet(),
             "#centralwidget{background-color:" + colour + ";}");
    picker->close();
}

void TestMainForm::navigationButtonsSwitchPages_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("seen"); // a widget the user then sees

    // page_4 holds the contact list, page_5 the room list.
    QTest::newRow("at rest") << QStringList() << "page_4" << "contactList";
    QTest::newRow("rooms") << QStringList{"pushButton_q"} << "page_5" << "roomList";
    QTest::newRow("rooms and back") << QStringList{"pushButton_q", "pushButton_p"} << "page_4" << "contactList";
    // The third button has no page yet: it changes nothing.
    QTest::newRow("third, from contacts") << QStringList{"pushButton_t"} << "page_4" << "contactList";
    QTest::newRow("third, from rooms") << QStringList{"pushButton_q", "pushButton_t"} << "page_5" << "roomList";
}

void TestMainForm::navigationButtonsSwitchPages()
{
    QFETCH(QStringList, clicks);
    QFETCH(QString, page);
    QFETCH(QString, seen);
    MainForm form(3);
    form.show();
    auto *stack = form.findChild<QStackedWidget *>("center_stack");
    for (const QString &name : clicks)
        QTest::mouseClick(form.findChild<QPushButton *>(name), Qt::LeftButton);
    QCOMPARE(stack->currentWidget()->objectName(), page);
    // The contact list is a CollapseView, not a QListView, so it is reached through contactList().
    QWidget *shown = seen == "contactList" ? static_cast<QWidget *>(form.contactList())
                                           : form.findChild<QListView *>(seen);
    QVERIFY(shown != nullptr);
    QVERIFY(shown->isVisible());
    // A non-empty visible region means the widget is really on screen, not only flagged visible.
    QVERIFY(!shown->visibleRegion().isEmpty());
}

void TestMainForm::closeButtonHidesTheForm()
{
    MainForm form(3);
    // Markup in the nickname must show literally, since the label uses plain text.
    form.setNickname("<i>me</i>");
    auto *nick = form.findChild<QLabel *>("label_nick");
    QCOMPARE(nick->text(), QString("<i>me</i>"));
    QCOMPARE(nick->textFormat(), Qt::PlainText);
    form.show();
    QTest::mouseClick(form.findChild<QPushButton *>("pushButton_close"), Qt::LeftButton);
    // The close button hides the form; the form object itself stays alive on the stack.
    QVERIFY(!form.isVisible());
}

void TestMainForm::typingInTheSearchFieldFiltersContacts_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    // Matching is a case-insensitive substring test on the nickname, and the results keep list
    // order.
    QTest::newRow("one letter, any case") << "a" << QStringList{"alice", "ALFRED"};
    QTest::newRow("upper case") << "AL" << QStringList{"alice", "ALFRED"};
    QTest::newRow("more letters") << "alf" << QStringList{"ALFRED"};
    QTest::newRow("chinese") << "小红" << QStringList{"王小红"};
    QTest::newRow("no one") << "zz" << QStringList();
    // Typing the seed text itself shows everyone, as if nothing had been typed.
    QTest::newRow("the seed text itself") << "搜索" << QStringList{"alice", "Bob", "ALFRED", "王小红"};
}

// Clicking the field selects its seed text, so typing replaces it; the header
// keeps counting everyone online.
void TestMainForm::typingInTheSearchFieldFiltersContacts()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    SearchableForm f;
    QVERIFY(f.ready());
    // Clicks near the left edge, inside the text, so the selection made on focus-in is what the
    // test sees.
    QTest::mouseClick(f.search, Qt::LeftButton, Qt::NoModifier, QPoint(10, f.search->height() / 2));
    QVERIFY(f.search->hasFocus());
    QCOMPARE(f.search->selectedText(), QString("搜索"));
    type(f.search, typed);
    QCOMPARE(f.search->text(), typed);
    QCOMPARE(shownNicknames(f.form), shown);
    // The header counts every online user, 4 of 4, however many the filter hides.
    QCOMPARE(groupHeader(f.form), QString("在线 (4/4)"));
    // A user who joins while the filter holds shows only if they match.
    f.form.contactList()->addCollapse(9, "u9", "Alma");
    // For "a" this expects Alma to show, since "Alma" contains "a". For "zz" it expects her
    // hidden, and the seed text shows everyone.
    QCOMPARE(shownNicknames(f.form).contains("Alma"), QString("Alma").contains(typed, Qt::CaseInsensitive) || typed == "搜索");
}

void TestMainForm::searchFieldKeepsItsSeedTextAtRest()
{
    SearchableForm f;
    QVERIFY(f.ready());
    QCOMPARE(f.search->text(), QString("搜索"));
    QCOMPARE(shownNicknames(f.form), f.everyone);

    QTest::mouseClick(f.search, Qt::LeftButton);
    type(f.search, "bo");
    QCOMPARE(shownNicknames(f.form), QStringList{"Bob"});
    // Focus elsewhere keeps a query.
    auto *signature = f.form.findChild<QLineEdit *>("lineEdit");
    QTest::mouseClick(signature, Qt::LeftButton);
    QCOMPARE(f.search->text(), QString("bo"));
    QCOMPARE(shownNicknames(f.form), QStringList{"Bob"});
    // Clicking back does not select a query: the click places the cursor.
    QTest::mouseClick(f.search, Qt::LeftButton);
    QVERIFY(!f.search->hasSelectedText());

    // Emptied, everyone shows; left empty, the seed text comes back.
    f.search->selectAll();
    QTest::keyClick(f.search, Qt::Key_Backspace);
    QCOMPARE(shownNicknames(f.form), f.everyone);
    QTest::mouseClick(signature, Qt::LeftButton);
    QCOMPARE(f.search->text(), QString("搜索"));
    QCOMPARE(shownNicknames(f.form), f.everyone);
}

void TestMainForm::enterInTheSearchFieldOpensTheFirstMatch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened");  // the peer's identifier; empty: no window
    // "al" matches alice and ALFRED; alice was added first as u0, so her window opens.
    QTest::newRow("first of two matches") << "al" << "u0";
    QTest::newRow("any case") << "BOB" << "u1";
    QTest::newRow("chinese") << "小红" << "u3";
    QTest::newRow("no one") << "zz" << "";
    QTest::newRow("nothing typed") << "" << "";
    // carol left after sending a message, yet she is still found and her window opens.
    QTest::newRow("a user who left, among the recent") << "carol" << "u8";
}

void TestMainForm::enterInTheSearchFieldOpensTheFirstMatch()
{
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    SearchableForm f;
    QVERIFY(f.ready());
    CollapseView *list = f.form.contactList();
    // Adding, messaging and then removing carol leaves a chat window for u8 after she is unlisted.
    list->addCollapse(8, "u8", "carol");
    list->readMessage(WS_MESSAGE{8, "carol", "u8", "still there?"});
    list->delCollapse(8, "u8", "carol");

    QTest::mouseClick(f.search, Qt::LeftButton, Qt::NoModifier, QPoint(10, f.search->height() / 2));
    type(f.search, typed);
    QTest::keyClick(f.search, Qt::Key_Return);
    QStringList shown;
    // Only visible chat windows count as opened, since windows created by messages start hidden.
    for (chatForm *w : chatWindows()) {
        if (w->isVisible())
            shown << w->peerUuid();
    }
    QCOMPARE(shown, opened.isEmpty() ? QStringList() : QStringList{opened});
}

void TestMainForm::endOfTheConnectionIsShown_data()
{
    QTest::addColumn<int>("closedFd");
    QTest::addColumn<bool>("keeper");
    QTest::addColumn<QString>("line");  // empty: the form stays online

    // closedFd 3 matches the form's descriptor. 2 reports the end of a different connection and
    // must change nothing.
    QTest::newRow("ours, reconnecting") << 3 << true << "与服务器的连接已断开，正在重新连接……";
    QTest::newRow("ours, nobody reconnects") << 3 << false << "与服务器的连接已断开。";
    QTest::newRow("an earlier connection") << 2 << true << "";
}

void TestMainForm::endOfTheConnectionIsShown()
{
    QFETCH(int, closedFd);
    QFETCH(bool, keeper);
    QFETCH(QString, line);

    MainForm form(3);
    form.show();
    if (keeper) {
        // The keeper's connector always fails and its backoff waits a minute, so no reconnection
        // happens during the test. setOnline(3) makes descriptor 3 its current connection.
        auto *k = new ConnectionKeeper("127.0.0.1", 1, [](std::string, int) { return -1; });
        k->setBackoff(Backoff(Backoff::Period(60000), Backoff::Period(60000)));
        k->setOnline(3);
        form.connection()->keepAlive(k);
    }
    // The global descriptor is set to 3, so a close of 3 is expected to reset it to -1.
    MIVO_client::setfd(3);
    fromServer(users("newjoin", 7, "u", "n"));
    QTRY_VERIFY_WITH_TIMEOUT(form.contactList()->user("u") != nullptr, 10000);

    // The close report also arrives from another thread, the same way the library callbacks do.
    std::thread network([closedFd] { client_callCloseed(closedFd); });
    network.join();
    // Frames arrive in order: once this one is in, the close report was handled.
    fromServer(users("newjoin", 8, "marker", "m"));
    QTRY_VERIFY_WITH_TIMEOUT(form.contactList()->user("marker") != nullptr, 10000);

    auto *shown = form.findChild<QLabel *>("label_offline");
    QCOMPARE(shown->isVisible() ? shown->text() : QString(), line);
    const bool lost = !line.isEmpty();
    // A lost connection unlists user u, who stays known to the view.
    QCOMPARE(form.contactList()->user("u")->listed == false, lost);
    QCOMPARE(MIVO_client::wsfd, lost ? -1 : 3);
    QCOMPARE(form.windowTitle(), lost ? QString("ZIB（离线）") : QString("ZIB"));
    if (keeper)
        QCOMPARE(form.connection()->keeper()->state(),
                 lost ? ConnectionKeeper::State::Offline : ConnectionKeeper::State::Online);
    // Resets the global descriptor before the next data row.
    MIVO_client::setfd(-1);
}
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
