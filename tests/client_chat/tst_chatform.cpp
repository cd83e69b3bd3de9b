// The chat window: rows, time rows, sending and restyling.
#include <memory>
#include <string>
#include <vector>

#include <QClipboard>
#include <QDesktopServices>
#include <QTextBrowser>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QListView>
#include <QMovie>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QTextEdit>
#include <QToolTip>
#include <QtTest>

#include <json/value.h>

#include "chatform.h"
#include "serverconnection.h"
#include "chatrowdelegate.h"
#include "chatrowmodel.h"
#include "deliverytracker.h"
#include "mivo_client.h"
#include "mivojson.h"
#include "qnchatmessage.h"
#include "sharedlook.h"
#include "timerows.h"
#include "wrappedtext.h"

// Stands in for the library's send so the test sees every request.
namespace {
// One call to the send stub, as recorded: the payload is copied by its length, so bytes after an
// embedded NUL are kept, and the kind is kept as an int so tests can compare it with
// int(WS_KIND_TEXT).
struct SentFrame
{
    int fd;
    std::string data;
    int flag;
    int kind;
};
// Every frame handed to the stub since the last init(), in call order. Tests count it to tell
// whether a click sent anything: one after a send, two after a resend, none for blank or oversized
// input.
std::vector<SentFrame> g_sent;
// Zero makes the stub report a full write. A negative value is passed back as the result; tests
// set -1 and expect the row to carry the NotSent failure.
int g_sendResult = 0;
} // namespace

// The frame is recorded before the result is chosen, so a send the stub reports as failed still
// shows up in g_sent. On success it returns len, meaning every byte was taken.
extern "C" int webSocket_send(int fd, const char *data, int len, int flag, WebsocketData_Type kind)
{
    // The explicit length keeps the copy from depending on a terminating NUL in data.
    g_sent.push_back({fd, std::string(data, size_t(len)), flag, int(kind)});
    return g_sendResult < 0 ? g_sendResult : len;
}

namespace {
// Reads a row straight from the form's model, so tests check kind, text, stamp and delivery fields
// without going through the view or its painting.
const ChatRow &rowAt(chatForm &form, int row)
{
    return form.rows()->at(row);
}

// The model's row count, which includes the time rows as well as the message rows.
int rowCount(chatForm &form)
{
    return form.rows()->rowCount();
}

// The row of the list's current index. It is -1 when there is no current index, because an invalid
// QModelIndex reports row -1.
int currentRow(chatForm &form)
{
    return form.findChild<QListView *>("listWidget")->currentIndex().row();
}

// Goes the way a user does: it fills the input as plain text, so typed markup stays literal, and
// then clicks the send button rather than calling a send method directly.
void typeAndSend(chatForm &form, const QString &text)
{
    form.findChild<QTextEdit *>("textEdit")->setPlainText(text);
    form.findChild<QPushButton *>("pushButton")->click();
}
} // namespace

// Each private slot is one test. A slot whose name ends in _data supplies the rows that QFETCH
// reads in the slot of the same name without the suffix, and init() runs again before every row.
class TestChatForm : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the shared look is set up for every form the tests
    // create.
    void initTestCase() { SharedLook::setUp(); }
    void init();
    void titleIsPlainNickname();
    void firstMessageAddsTimeRow_data();
    void firstMessageAddsTimeRow();
    void timeRowRule_data();
    void timeRowRule();
    void dateRows_data();
    void dateRows();
    void rowsInOrder_data();
    void rowsInOrder();
    void shownWindowScrollsToTheLastRow();
    void rowsThatCameWhileHiddenShowAsIfShown_data();
    void rowsThatCameWhileHiddenShowAsIfShown();
    void longBacklogOpensOnItsNewestRows_data();
    void longBacklogOpensOnItsNewestRows();
    void emptyReceivedTextAddsNothing();
    void send_data();
    void send();
    void twoQuickSendsShareATimeRow();
    void failedMarkExplainsAndResends();
    void storedMarkExplainsAndStays();
    void keptTextShowsItsDate_data();
    void keptTextShowsItsDate();
    void tooLongForTheServerIsNotSent_data();
    void tooLongForTheServerIsNotSent();
    void blankInputIsNotSent_data();
    void blankInputIsNotSent();
    void themeRestylesCentralWidgetOnly();
    void closeOnlyHides();
    void keys_data();
    void keys();
    void inputHasFocusWhenOpenedOrRaised();
    void escapeHidesLikeClose();
    void copyText_data();
    void copyText();
    void timeRowsOfferNoCopy();
    void selectPartAndCopy_data();
    void selectPartAndCopy();
    void linksOpenOnlyAllowedSchemes_data();
    void linksOpenOnlyAllowedSchemes();
    void scrolledUpViewStays_data();
    void scrolledUpViewStays();
    void scrollingBackDownHidesTheButton();
    void everyLineOfATallRowIsReachable_data();
    void everyLineOfATallRowIsReachable();
    void tallOwnRowKeepsItsMarkBesideTheLastLineInView();

private:
    // Owned here and rebuilt by init(). Forms get only the raw pointer through setConnection, and
    // every form in these tests is local to one test function, so it is destroyed before the next
    // init() replaces the connection.
    std::unique_ptr<ServerConnection> m_connection;
};

// Runs before every test function and before each of its data rows. The recording globals are
// reset first, so frames from one row never leak into the next.
void TestChatForm::init()
{
    g_sent.clear();
    g_sendResult = 0;
    // Each test on a fresh connection whose server has not confirmed yet.
    m_connection = std::make_unique<ServerConnection>();
    // The fd that send() expects to see in g_sent[0].fd. The stub never uses the descriptor
    // itself, so no real socket is needed.
    m_connection->setfd(7);
}

// A nickname holding tags and an entity must appear exactly as given: the label text equals the
// raw string and its format is PlainText, so nothing in it is rendered. The test also pins the
// window's default title, its 770x570 size, that it has no parent (so it is a top-level window),
// and that the stylesheet on char_main_form carries a #chat_main_top rule.
void TestChatForm::titleIsPlainNickname()
{
    const QString nickname = "<b>bob</b>&amp;";
    chatForm form(nickname, "uuid-1");
    form.setConnection(m_connection.get());
    auto *title = form.findChild<QLabel *>("label_title");
    QCOMPARE(title->text(), nickname);
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(form.peerUuid(), QString("uuid-1"));
    QCOMPARE(form.windowTitle(), QString::fromUtf8("聊天"));
    QCOMPARE(form.size(), QSize(770, 570));
    QVERIFY(form.parent() == nullptr);
    QVERIFY(form.findChild<QWidget *>("char_main_form")->styleSheet().contains("#chat_main_top"));
}

void TestChatForm::firstMessageAddsTimeRow_data()
{
    // sending selects the path showMsg takes; kind is the ChatRow kind the message row must end up
    // with.
    QTest::addColumn<bool>("sending");
    QTest::addColumn<int>("kind");
    QTest::newRow("received") << false << int(ChatRow::Peer);
    QTest::newRow("own") << true << int(ChatRow::Own);
}

// Either a received or an own first message is preceded by a time row. That row is 770x40 and
// shares its stamp with the message row that follows it.
void TestChatForm::firstMessageAddsTimeRow()
{
    QFETCH(bool, sending);
    QFETCH(int, kind);
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.showMsg("hello", sending);

    QCOMPARE(rowCount(form), 2);
    const ChatRow &stamp = rowAt(form, 0);
    QCOMPARE(stamp.kind, ChatRow::Time);
    // The time row is as wide as the window and 40 px tall, whatever the text is.
    QCOMPARE(form.rowSize(0), QSize(770, 40));

    const ChatRow &bubble = rowAt(form, 1);
    QCOMPARE(int(bubble.kind), kind);
    QCOMPARE(bubble.text, QString("hello"));
    // The message row carries the same stamp as the time row opened for it.
    QCOMPARE(bubble.stamp, stamp.stamp);
    // Measured in the bubble's own font: the window's 9-point rule for every
    // widget does not reach it.
    auto *painter = form.findChild<QNChatMessage *>();
    // The form measures rows with a QNChatMessage child. It is never shown, and its own 12-point
    // font is what sets a row's height.
    QVERIFY(painter != nullptr);
    QVERIFY(!painter->isVisibleTo(&form));
    QCOMPARE(painter->font().pointSize(), 12);
    QCOMPARE(painter->font().family(), QString("MicrosoftYaHei"));
    // The width is fixed to the window's width so that fontRect wraps the text the way the form
    // did. With a different width the measured size could differ from rowSize(1).
    painter->setFixedWidth(770);
    QCOMPARE(form.rowSize(1), painter->fontRect("hello"));
    // The newest row becomes the list's current row.
    QCOMPARE(currentRow(form), 1);
}

void TestChatForm::timeRowRule_data()
{
    // last and next are stamps in seconds, as strings. rows is the number of time rows after both
    // are handled: 1 means next joined the first row, 2 means it opened a new one.
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("rows");
    // Worked rule: 1060 - 1000 = 60 s adds no row, 1061 - 1000 = 61 s adds one, an earlier 940
    // adds none, and "later" reads as 0, so 61 is 61 s after it and opens a row. A new time row
    // comes only when the gap is over 60 s.
    QTest::newRow("60 s later") << "1000" << "1060" << 1;
    QTest::newRow("61 s later") << "1000" << "1061" << 2;
    QTest::newRow("earlier") << "1000" << "940" << 1;
    QTest::newRow("unparsable last reads as 0") << "later" << "61" << 2;
}

// The first dealMessageTime on an empty form adds a row unconditionally (count 1). The second adds
// one only by the rule in the data.
void TestChatForm::timeRowRule()
{
    QFETCH(QString, last);
    QFETCH(QString, next);
    QFETCH(int, rows);
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.dealMessageTime(last);
    QCOMPARE(rowCount(form), 1);
    form.dealMessageTime(next);
    QCOMPARE(rowCount(form), rows);
    // With two rows the new row holds next. With one, the existing row keeps last and is not
    // overwritten by the later stamp.
    QCOMPARE(rowAt(form, rows - 1).stamp, rows == 2 ? next : last);
}

// Messages at local times, read on a day the test sets: the time rows each
// adds, as the list shows them.
void TestChatForm::dateRows_data()
{
    // now is the local time the test's clock reports. messages are local send times, and timeRows
    // are the labels of the time rows they add, in order.
    QTest::addColumn<QString>("now");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("timeRows");
    // Every label is chosen against this fixed day: the same day shows only HH:mm, the previous
    // calendar day adds a prefix, an earlier day this year adds month and day, and an earlier year
    // adds the year too.
    const QString now = "2026-12-17T10:00:00";
    QTest::newRow("today") << now << QStringList{"2026-12-17T09:30:00"} << QStringList{"09:30"};
    QTest::newRow("yesterday") << now << QStringList{"2026-12-16T23:59:00"} << QStringList{"昨天 23:59"};
    QTest::newRow("this year") << now << QStringList{"2026-03-05T08:07:00"} << QStringList{"3月5日 08:07"};
    QTest::newRow("two days ago") << now << QStringList{"2026-12-15T11:37:00"} << QStringList{"12月15日 11:37"};
    QTest::newRow("earlier years") << now << QStringList{"2025-12-31T23:00:00"}
                                   << QStringList{"2025年12月31日 23:00"};
    // Yesterday is reckoned by calendar day, not by year: on the first of January the last day of
    // December still counts as yesterday.
    QTest::newRow("yesterday across new year") << "2027-01-01T08:00:00" << QStringList{"2026-12-31T22:00:00"}
                                               << QStringList{"昨天 22:00"};
    QTest::newRow("eight days ago, then today")
        << now << QStringList{"2026-12-09T11:37:00", "2026-12-17T11:42:00"}
        << QStringList{"12月9日 11:37", "11:42"};
    // The two messages are only 40 s apart, yet crossing midnight opens a second time row. A
    // change of day overrides the 60 s rule.
    QTest::newRow("day changes within 60 s") << now << QStringList{"2026-12-16T23:59:30", "2026-12-17T00:00:10"}
                                             << QStringList{"昨天 23:59", "00:00"};
    QTest::newRow("within 60 s on one day") << now << QStringList{"2026-12-17T09:00:00", "2026-12-17T09:00:50"}
                                            << QStringList{"09:00"};
    // Going back in time adds no row, even when it crosses into the day before.
    QTest::newRow("clock going back over midnight")
        << now << QStringList{"2026-12-17T00:00:10", "2026-12-16T23:59:50"} << QStringList{"00:00"};
}

// The clock is fixed with TimeRows::setClock so that the day-based labels do not depend on when
// the test runs. It is reset to nullptr before the final compare.
void TestChatForm::dateRows()
{
    QFETCH(QString, now);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, timeRows);
    const QDateTime today = QDateTime::fromString(now, Qt::ISODate);
    TimeRows::setClock([today] { return today; });
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (const QString &m : messages) {
        // The ISO local time is turned into epoch seconds, the stamp format dealMessageTime and
        // dealMessage take.
        const QString stamp = QString::number(QDateTime::fromString(m, Qt::ISODate).toSecsSinceEpoch());
        form.dealMessageTime(stamp);
        form.dealMessage("hello", stamp, QNChatMessage::User_Peer);
    }
    // Lets the shown window lay out the rows before their rectangles are read.
    QCoreApplication::processEvents();
    auto *view = form.findChild<QListView *>("listWidget");
    QStringList shown;
    for (int i = 0; i < rowCount(form); ++i) {
        if (rowAt(form, i).kind != ChatRow::Time)
            continue;
        const QModelIndex index = form.rows()->index(i);
        const QRect at = view->visualRect(index);
        // Each time row must lie wholly inside the viewport; with at most a handful of rows
        // nothing is scrolled away.
        QVERIFY(at.top() >= 0 && at.bottom() < view->viewport()->height());
        // What the painter writes in the row, and what a screen reader reads.
        auto *painter = form.findChild<QNChatMessage *>();
        // The row's text and stamp are loaded into the painter as a User_Stamp row; its clock() is
        // then the label the test expects. The model's AccessibleTextRole must give the same
        // label.
        painter->setRow(rowAt(form, i).text, rowAt(form, i).stamp, QNChatMessage::User_Stamp, false);
        QCOMPARE(index.data(Qt::AccessibleTextRole).toString(), painter->clock());
        shown << painter->clock();
    }
    TimeRows::setClock(nullptr);
    QCOMPARE(shown, timeRows);
}

// Messages as (seconds, kind, text), added the way showMsg adds them; the
// rows as letters: T time row, O own, P peer.
void TestChatForm::rowsInOrder_data()
{
    // Each message is "seconds kind text". The rows string spells the expected rows: T for a time
    // row, O for own, P for the peer.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("rows");
    QTest::newRow("one of each") << QStringList{"100 O hi", "110 P hello"} << "TOP";
    // Worked: 161 - 100 = 61 s opens a time row before b, while 221 - 161 = 60 s adds none before
    // c, giving TPTPO.
    QTest::newRow("a gap opens a time row") << QStringList{"100 P a", "161 P b", "221 O c"} << "TPTPO";
    // Worked: 160 is 60 s after 100, and 220 is 60 s after 160 though 120 s after the time row at
    // 100. No second row appears, so the gap is measured from the previous message, not from the
    // last time row.
    QTest::newRow("60 s after a time row") << QStringList{"100 P a", "160 O b", "220 O c"} << "TPOO";
    // Worked: 900 is earlier than 1000 and adds nothing, but 1100 is 200 s after 900 and opens a
    // row: TPPTP.
    QTest::newRow("clock going back") << QStringList{"1000 P a", "900 P b", "1100 P c"} << "TPPTP";
}

void TestChatForm::rowsInOrder()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, rows);
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    QStringList texts;
    for (const QString &m : messages) {
        const QStringList parts = m.split(' ');
        form.dealMessageTime(parts[0]);
        // The time is dealt with before the message, the order showMsg uses, so a time row lands
        // above the text it dates.
        form.dealMessage(parts[2], parts[0], parts[1] == "O" ? QNChatMessage::User_Own : QNChatMessage::User_Peer);
        texts << parts[2];
    }
    QString kinds;
    QStringList shown;
    for (int i = 0; i < rowCount(form); ++i) {
        const ChatRow &row = rowAt(form, i);
        kinds += row.kind == ChatRow::Time ? 'T' : row.kind == ChatRow::Own ? 'O' : 'P';
        if (row.kind != ChatRow::Time)
            shown << row.text;
        // No row may have zero height, which would hide it in the list.
        QVERIFY(form.rowSize(i).height() > 0);
    }
    QCOMPARE(kinds, rows);
    // Message texts keep their order; time rows only slot in between them.
    QCOMPARE(shown, texts);
}

// Sixty messages overflow the window. The newest must be current and in view, and the very first
// row must have scrolled out of the viewport.
void TestChatForm::shownWindowScrollsToTheLastRow()
{
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int i = 0; i < 60; ++i)
        form.ReceivedMessage(QString("message %1").arg(i));
    auto *view = form.findChild<QListView *>("listWidget");
    QCOMPARE(currentRow(form), rowCount(form) - 1);
    // The view positions rows only when events are processed, so visualRect is read after this.
    QCoreApplication::processEvents();
    const QRect last = view->visualRect(view->currentIndex());
    QVERIFY(view->viewport()->rect().intersects(last));
    QVERIFY(!view->viewport()->rect().intersects(view->visualRect(form.rows()->index(0))));
}

namespace {
// Laid out with every row's own height: each right below the one above.
bool settled(const chatForm &window)
{
    const auto *list = window.findChild<QListView *>("listWidget");
    // A row still laid out with an estimate has a visual height that differs from rowSize. A gap
    // or an overlap shows as the row above not ending one pixel before this one starts.
    for (int row = 0; row < window.rows()->rowCount(); ++row) {
        const QRect at = list->visualRect(window.rows()->index(row));
        if (at.height() != window.rowSize(row).height())
            return false;
        if (row > 0 && list->visualRect(window.rows()->index(row - 1)).bottom() + 1 != at.top())
            return false;
    }
    return true;
}
} // namespace

void TestChatForm::rowsThatCameWhileHiddenShowAsIfShown_data()
{
    // Zero opens the hidden window mid-flood; three times the delegate's kQuietMs opens it after
    // the flood has gone quiet.
    QTest::addColumn<int>("waitMs"); // before the hidden window is opened
    QTest::newRow("opened at once") << 0;
    QTest::newRow("opened once the flood calmed down") << ChatRowDelegate::kQuietMs * 3;
}

void TestChatForm::rowsThatCameWhileHiddenShowAsIfShown()
{
    // A hidden window measures its rows later than a shown one; opened, it
    // must look the same: every row as tall and wide, the newest in view.
    QFETCH(int, waitMs);
    // The texts cover a short line, CJK with a full-width comma, 80 words that must wrap, explicit
    // line breaks, and 400 characters with no break point.
    const QStringList texts = {"short", QString::fromUtf8("你好，世界"), QString("word ").repeated(80),
                               "one\ntwo\nthree", QString(400, 'x')};
    chatForm shown("bob", "u");
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    chatForm hidden("bob", "u");
    // Eight rounds of five texts go into both windows in the same order, so the two models hold
    // identical rows.
    for (int round = 0; round < 8; ++round) {
        for (const QString &text : texts) {
            shown.ReceivedMessage(text);
            hidden.ReceivedMessage(text);
        }
    }
    // Processes events meanwhile, so the hidden window may do whatever deferred measuring it does
    // before it is shown.
    QTest::qWait(waitMs);
    hidden.show();
    QVERIFY(QTest::qWaitForWindowExposed(&hidden));
    auto *view = hidden.findChild<QListView *>("listWidget");
    auto *reference = shown.findChild<QListView *>("listWidget");
    const int rows = rowCount(hidden);
    QCOMPARE(rows, rowCount(shown));
    // QTRY_VERIFY retries while processing events until its timeout, because the newest row may be
    // scrolled into view only after layout has run.
    QTRY_VERIFY(view->viewport()->rect().intersects(view->visualRect(hidden.rows()->index(rows - 1))));
    // The shown window, too, may have laid out rows a flood scrolled past
    // with an estimate first.
    QTRY_VERIFY(settled(hidden));
    QTRY_VERIFY(settled(shown));
    // Both what the view shows and what the form measured must match the window that was shown all
    // along.
    for (int row = 0; row < rows; ++row) {
        QCOMPARE(view->visualRect(hidden.rows()->index(row)).size(),
                 reference->visualRect(shown.rows()->index(row)).size());
        QCOMPARE(hidden.rowSize(row), shown.rowSize(row));
    }
}

void TestChatForm::longBacklogOpensOnItsNewestRows_data()
{
    // false fills a hidden window and then opens it; true shows the window first and checks it
    // throughout the flood.
    QTest::addColumn<bool>("shownDuringFlood");
    QTest::newRow("hidden window opened on a backlog") << false;
    QTest::newRow("shown window following a flood") << true;
}

void TestChatForm::longBacklogOpensOnItsNewestRows()
{
    // A window opened on more rows than a layout measures at once, or shown
    // while a flood scrolls rows past, lays the older ones out with an
    // estimate first. The rows in view are always measured; once settled,
    // every row is as tall as in a window shown all along, the newest stay
    // in view, and each row can be scrolled to and read.
    QFETCH(bool, shownDuringFlood);
    // Rows of one, four and many wrapped lines, so that an estimated height would visibly differ
    // from the measured one.
    const QStringList texts = {"short", "one\ntwo\nthree\nfour", QString("word ").repeated(80)};
    // Integer division, then one more round: with a kMeasureAtOnce of 100, 200 / 3 + 1 = 67 rounds
    // give 201 message rows, more than twice what is measured at once. This is checked after the
    // flood.
    const int rounds = ChatRowDelegate::kMeasureAtOnce * 2 / texts.size() + 1;
    // The reference is filled the same way and its rowSize values serve as the expected heights.
    chatForm reference("bob", "u");
    for (int round = 0; round < rounds; ++round) {
        for (const QString &text : texts)
            reference.ReceivedMessage(text);
    }
    reference.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reference));
    chatForm form("bob", "u");
    auto *view = form.findChild<QListView *>("listWidget");
    QScrollBar *bar = view->verticalScrollBar();
    // Each row in view as tall as it is, right below the one above it.
    auto exactInView = [&] {
        for (int row = 0; row < rowCount(form); ++row) {
            const QRect at = view->visualRect(form.rows()->index(row));
            if (!at.intersects(view->viewport()->rect()))
                continue;
            // The reference's sizes: asking this window's would measure them.
            if (at.height() != reference.rowSize(row).height())
                return false;
            if (row > 0 && view->visualRect(form.rows()->index(row - 1)).bottom() + 1 != at.top())
                return false;
        }
        return true;
    };
    if (shownDuringFlood) {
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }
    for (int round = 0; round < rounds; ++round) {
        for (const QString &text : texts)
            form.ReceivedMessage(text);
        // Checks on round 0 and on every 50th round after it, so the mid-flood state is sampled
        // without slowing every round.
        if (shownDuringFlood && round % 50 == 0) {
            // What the user sees mid-flood: the newest rows, each exact.
            const int newest = rowCount(form) - 1;
            QTRY_VERIFY(view->viewport()->rect().intersects(view->visualRect(form.rows()->index(newest))));
            QTRY_VERIFY(exactInView());
        }
    }
    if (shownDuringFlood) {
        // The scroll bar dragged to the middle straight after the flood: what
        // comes into view is measured, whether or not the rest has been yet.
        QCoreApplication::processEvents();
        // Half the maximum stands for a drag of the thumb to the middle, landing on rows that the
        // flood only scrolled past.
        bar->setValue(bar->maximum() / 2);
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::processEvents(); // painted, laid out again, painted
        QVERIFY(exactInView());
        view->setFocus();
        // End brings the view back to the newest rows, so the later check that the bar sits at its
        // maximum holds in this branch too.
        QTest::keyClick(view, Qt::Key_End);
    } else {
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }
    auto *shown = reference.findChild<QListView *>("listWidget");
    const int rows = rowCount(form);
    QCOMPARE(rows, rowCount(reference));
    // Confirms the backlog really exceeded twice what is measured at once, so the estimate path
    // was exercised.
    QVERIFY(rows > ChatRowDelegate::kMeasureAtOnce * 2);
    QTRY_VERIFY(settled(form));
    QTRY_VERIFY(settled(reference));
    QTRY_VERIFY(view->viewport()->rect().intersects(view->visualRect(form.rows()->index(rows - 1))));
    // Settled at the bottom: the newest rows are the ones in view.
    QCOMPARE(bar->value(), bar->maximum());
    for (int row = 0; row < rows; ++row) {
        QCOMPARE(view->visualRect(form.rows()->index(row)).size(), shown->visualRect(reference.rows()->index(row)).size());
        QCOMPARE(form.rowSize(row), reference.rowSize(row));
    }
    // Every row can be scrolled to, and lies wholly in view at its own height.
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = form.rows()->index(row);
        // Each row is scrolled to in turn. It must then lie wholly in view at its measured height,
        // directly below the row above, which shows no estimate survives anywhere in the list.
        view->scrollTo(index);
        const QRect at = view->visualRect(index);
        QVERIFY2(at.top() >= 0 && at.bottom() <= view->viewport()->rect().bottom(),
                 qPrintable(QString("row %1 at %2..%3, not wholly in view").arg(row).arg(at.top()).arg(at.bottom())));
        QCOMPARE(at.height(), form.rowSize(row).height());
        if (row > 0)
            QCOMPARE(view->visualRect(form.rows()->index(row - 1)).bottom() + 1, at.top());
    }
}

// An empty received text is ignored even on an empty form, where it does not even add a time row.
// Markup is kept as raw text in a Peer row, and two rows means the time row plus the message.
void TestChatForm::emptyReceivedTextAddsNothing()
{
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.ReceivedMessage(QString());
    QCOMPARE(rowCount(form), 0);
    form.ReceivedMessage("hi <i>there</i>");
    QCOMPARE(rowCount(form), 2);
    form.ReceivedMessage(QString());
    QCOMPARE(rowCount(form), 2);
    QCOMPARE(rowAt(form, 1).text, QString("hi <i>there</i>"));
    QCOMPARE(rowAt(form, 1).kind, ChatRow::Peer);
}

void TestChatForm::send_data()
{
    using O = DeliveryTracker::Outcome;
    // text is what is typed; sendResult is what the stub returns.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sendResult");
    // "ack:N" feeds onAck with N, "lost" calls connectionLost, and "wait" lets the tracker's short
    // timeouts run out with no ack. delivered and failure are the row's expected end state; an
    // empty failure means none.
    QTest::addColumn<QString>("then");  // ack:N, lost, wait (no ack within the probe) or nothing
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("failure");
    QTest::newRow("awaiting confirmation") << QString::fromUtf8("你好\nworld") << 0 << "" << false << "";
    // Blanks around the text are sent and shown as typed: the request's message and the row's text
    // both equal "  hi  ".
    QTest::newRow("blanks around") << "  hi  " << 0 << "" << false << "";
    // An ack of 1 marks the row delivered; an ack of 0 gives the Unreached failure.
    QTest::newRow("confirmed") << "hello" << 0 << "ack:1" << true << "";
    QTest::newRow("reached nobody") << "hello" << 0 << "ack:0" << false << DeliveryTracker::describe(O::Unreached);
    QTest::newRow("connection lost before the ack")
        << "hello" << 0 << "lost" << false << DeliveryTracker::describe(O::Lost);
    // With no ack before the timeouts run out, the row ends delivered with no failure and nothing
    // pending.
    QTest::newRow("server without confirmations") << "hello" << 0 << "wait" << true << "";
    QTest::newRow("not taken by the connection")
        << "hello" << -1 << "" << false << DeliveryTracker::describe(O::NotSent);
}

void TestChatForm::send()
{
    QFETCH(QString, text);
    QFETCH(int, sendResult);
    QFETCH(QString, then);
    QFETCH(bool, delivered);
    QFETCH(QString, failure);
    // Set before the click, so the stub returns it for this send.
    g_sendResult = sendResult;
    chatForm form(QString::fromUtf8("小明"), "u");
    form.setConnection(m_connection.get());
    form.show();
    if (then == "wait")
        m_connection->delivery()->setTimeouts(20, 20);
    typeAndSend(form, text);

    // One click sends exactly one frame, on the connection's fd, with flag 1 and the text kind.
    QCOMPARE(g_sent.size(), size_t(1));
    QCOMPARE(g_sent[0].fd, 7);
    QCOMPARE(g_sent[0].flag, 1);
    QCOMPARE(g_sent[0].kind, int(WS_KIND_TEXT));
    Json::Value request;
    QVERIFY(MivoJson::parse(g_sent[0].data.c_str(), request));
    // Addressed to the peer's identifier, never to a nickname others may share.
    QCOMPARE(request.getMemberNames(), (std::vector<std::string>{"id", "message", "stype", "toUUID"}));
    QCOMPARE(request["stype"].asString(), std::string("toUUID"));
    QCOMPARE(request["toUUID"].asString(), std::string("u"));
    QCOMPARE(QString::fromStdString(request["message"].asString()), text);

    DeliveryTracker *tracker = m_connection->delivery();
    // The request id is what ties a later ack or loss to this row.
    const QString id = QString::fromStdString(request["id"].asString());
    if (then.startsWith("ack:"))
        tracker->onAck(id, then.mid(4).toInt());
    else if (then == "lost")
        tracker->connectionLost();
    else if (then == "wait")
        QTRY_COMPARE(tracker->pending(), 0);

    // The input is emptied after any send attempt, failed ones included, while the row keeps the
    // text.
    QVERIFY(form.findChild<QTextEdit *>("textEdit")->toPlainText().isEmpty());
    QCOMPARE(rowCount(form), 2);
    QCOMPARE(currentRow(form), 1);
    const ChatRow &own = rowAt(form, 1);
    QCOMPARE(own.kind, ChatRow::Own);
    QCOMPARE(own.text, text);
    QCOMPARE(own.delivered, delivered);
    QCOMPARE(own.failure, failure);
    // A row is still sending when it is neither delivered nor failed. Only then does it count as
    // pending and does the QMovie run, so a delivered or failed row stops it.
    const bool sending = !delivered && failure.isEmpty();
    QCOMPARE(form.rows()->pendingCount(), sending ? 1 : 0);
    QCOMPARE(form.findChild<QMovie *>()->state() == QMovie::Running, sending);
}

void TestChatForm::twoQuickSendsShareATimeRow()
{
    // Two sends within the same second share one time row: three rows in all, both own and
    // undelivered, and both pending at once.
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    for (const char *text : {"one", "two"})
        typeAndSend(form, text);
    QCOMPARE(rowCount(form), 3);
    QCOMPARE(rowAt(form, 0).kind, ChatRow::Time);
    for (int row : {1, 2}) {
        QCOMPARE(rowAt(form, row).kind, ChatRow::Own);
        QVERIFY(!rowAt(form, row).delivered);
    }
    QCOMPARE(form.rows()->pendingCount(), 2);
    // The later send becomes current.
    QCOMPARE(currentRow(form), 2);
}

void TestChatForm::failedMarkExplainsAndResends()
{
    // Every send fails until this is reset, so the row gets the NotSent failure.
    g_sendResult = -1;
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    typeAndSend(form, "try again");
    QCOMPARE(rowAt(form, 1).failure, DeliveryTracker::describe(DeliveryTracker::Outcome::NotSent));

    auto *view = form.findChild<QListView *>("listWidget");
    auto *delegate = qobject_cast<ChatRowDelegate *>(view->itemDelegate());
    QVERIFY(delegate != nullptr);
    // markRect is in row coordinates, so it is offset by the row's top-left to get a point in the
    // viewport.
    const QPoint mark = view->visualRect(form.rows()->index(1)).topLeft() + delegate->markRect(1).center();

    // Hovering the mark says why, as plain text.
    QHelpEvent help(QEvent::ToolTip, mark, view->viewport()->mapToGlobal(mark));
    QCoreApplication::sendEvent(view->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains(DeliveryTracker::describe(DeliveryTracker::Outcome::NotSent)));
    QToolTip::hideText();

    // A click beside the mark does nothing; on it the text goes again.
    g_sendResult = 0;
    // 30 px to the left of the mark, the click sends nothing; only a click on the mark resends.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark + QPoint(-30, 0));
    QCOMPARE(g_sent.size(), size_t(1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark);
    QCOMPARE(g_sent.size(), size_t(2));
    Json::Value first, again;
    QVERIFY(MivoJson::parse(g_sent[0].data.c_str(), first));
    QVERIFY(MivoJson::parse(g_sent[1].data.c_str(), again));
    QCOMPARE(again["message"].asString(), std::string("try again"));
    QCOMPARE(again["toUUID"].asString(), std::string("u"));
    // A text that was never taken goes again with a new id, while one lost before its ack goes
    // again with the same id (see storedMarkExplainsAndStays). The resend reuses the row (still
    // two rows), clears its failure and makes it pending again.
    QVERIFY(again["id"].asString() != first["id"].asString());
    QCOMPARE(rowCount(form), 2);
    QVERIFY(rowAt(form, 1).failure.isEmpty());
    QCOMPARE(form.rows()->pendingCount(), 1);

    // An ack for the new id marks the row delivered and clears its pending state.
    m_connection->delivery()->onAck(QString::fromStdString(again["id"].asString()), 1);
    QVERIFY(rowAt(form, 1).delivered);
    QCOMPARE(form.rows()->pendingCount(), 0);
}

void TestChatForm::storedMarkExplainsAndStays()
{
    // Lost before the ack, sent again with the same id, kept by the server for the peer.
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    typeAndSend(form, "for later");
    DeliveryTracker *tracker = m_connection->delivery();
    // Losing the connection before any ack puts a failure on the row.
    tracker->connectionLost();
    QVERIFY(!rowAt(form, 1).failure.isEmpty());

    auto *view = form.findChild<QListView *>("listWidget");
    auto *delegate = qobject_cast<ChatRowDelegate *>(view->itemDelegate());
    QVERIFY(delegate != nullptr);
    const QPoint mark = view->visualRect(form.rows()->index(1)).topLeft() + delegate->markRect(1).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark);
    QCOMPARE(g_sent.size(), size_t(2));
    Json::Value first, again;
    QVERIFY(MivoJson::parse(g_sent[0].data.c_str(), first));
    QVERIFY(MivoJson::parse(g_sent[1].data.c_str(), again));
    // The resend after a loss keeps the first id, so the server can tell it is the same text.
    QCOMPARE(again["id"].asString(), first["id"].asString());
    const QString id = QString::fromStdString(again["id"].asString());
    // An ack of 0 with the third argument true gives a row that is stored and counted as
    // delivered, with no failure and not confirmed. The stored state is also exposed through
    // ChatRowModel::StoredRole.
    tracker->onAck(id, 0, true);

    const ChatRow &row = rowAt(form, 1);
    QVERIFY(row.stored);
    QVERIFY(row.delivered);
    QVERIFY(row.failure.isEmpty());
    QVERIFY(!row.confirmed);
    QCOMPARE(form.rows()->pendingCount(), 0);
    QCOMPARE(form.rows()->index(1).data(ChatRowModel::StoredRole).toBool(), true);

    // The mark is painted where the failure mark was, not in red.
    QCoreApplication::processEvents();
    const QImage shot = view->viewport()->grab().toImage();
    // A 12x12 square centred on the mark, where the failure mark was painted.
    const QRect markArea(mark - QPoint(6, 6), QSize(12, 12));
    bool inked = false;
    for (int y = markArea.top(); y <= markArea.bottom(); ++y) {
        for (int x = markArea.left(); x <= markArea.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // A strongly red pixel (red over 180, green and blue under 90) would mean the failure
            // mark is still drawn.
            QVERIFY2(!(c.red() > 180 && c.green() < 90 && c.blue() < 90), "a red failure mark");
            // Something differing from the square's corner pixel proves a mark is painted there at
            // all.
            inked = inked || c != shot.pixelColor(markArea.topLeft());
        }
    }
    QVERIFY(inked);

    // Hovering it says the text waits on the server; a click sends nothing.
    QHelpEvent help(QEvent::ToolTip, mark, view->viewport()->mapToGlobal(mark));
    QCoreApplication::sendEvent(view->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // The tooltip for a stored row carries this exact text instead of a failure reason.
    QVERIFY(QToolTip::text().contains(QString::fromUtf8("已保存，对方上线后送达")));
    QToolTip::hideText();
    // A click on a stored mark sends nothing, unlike the failure mark.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark);
    QCOMPARE(g_sent.size(), size_t(2));

    // Nobody says when it is delivered later: the mark stays.
    tracker->onAck(id, 1);
    tracker->onAck(id, 0, true);
    QVERIFY(rowAt(form, 1).stored);
    QVERIFY(!rowAt(form, 1).confirmed);
}

// A text the server kept while we were away: its time row tells the day it was said.
void TestChatForm::keptTextShowsItsDate_data()
{
    // said is the local time the server kept the text from; timeRow is the label expected with the
    // clock fixed at 10:00 on the same day as this morning.
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("timeRow");
    QTest::newRow("this morning") << "2026-12-17T08:05:00" << "08:05";
    QTest::newRow("yesterday") << "2026-12-16T21:00:00" << "昨天 21:00";
    QTest::newRow("last week") << "2026-12-09T11:37:00" << "12月9日 11:37";
    QTest::newRow("last year") << "2025-12-31T23:00:00" << "2025年12月31日 23:00";
}

void TestChatForm::keptTextShowsItsDate()
{
    QFETCH(QString, said);
    QFETCH(QString, timeRow);
    const QDateTime today = QDateTime::fromString("2026-12-17T10:00:00", Qt::ISODate);
    TimeRows::setClock([today] { return today; });
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const qint64 at = QDateTime::fromString(said, Qt::ISODate).toSecsSinceEpoch();
    // The second argument gives the message's own time, and the row's stamp is that time in epoch
    // seconds rather than the time of arrival.
    form.ReceivedMessage("while you were away", at);
    QCoreApplication::processEvents();
    // The label is read before the clock is reset, since it is worked out against the fixed day.
    const QString shown = form.rows()->index(0).data(Qt::AccessibleTextRole).toString();
    TimeRows::setClock(nullptr);
    QCOMPARE(rowCount(form), 2);
    QCOMPARE(rowAt(form, 0).kind, ChatRow::Time);
    QCOMPARE(shown, timeRow);
    QCOMPARE(rowAt(form, 1).kind, ChatRow::Peer);
    QCOMPARE(rowAt(form, 1).stamp, QString::number(at));
    auto *view = form.findChild<QListView *>("listWidget");
    const QRect place = view->visualRect(form.rows()->index(0));
    QVERIFY(place.top() >= 0 && place.bottom() < view->viewport()->height());
}

// What the server said of its limit in its greeting (empty: nothing), the
// text, and whether it goes. Over the limit the server would drop the
// connection, so the text stays in the input with a line saying why.
void TestChatForm::tooLongForTheServerIsNotSent_data()
{
    // greeting is a server text fed to the connection (empty: none); limit is the maxMessage
    // expected afterwards; sent says whether the text goes.
    QTest::addColumn<QString>("greeting");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("sent");
    const QString say = R"({"stype":"Hi~","message":"Welcome","maxMessage":%1})";
    const QString ascii65300(65300, 'a');
    // 65,300 single-byte characters plus the request's other fields fit under 65,536.
    QTest::newRow("65,300 characters under the usual limit") << "" << ascii65300 << qint64(65536) << true;
    QTest::newRow("130,600 characters") << "" << QString(130600, 'a') << qint64(65536) << false;
    // Sizes are counted in UTF-8: each of these CJK characters takes 3 bytes, so 30,000 of them
    // make 90,000 bytes, over 65,536.
    QTest::newRow("30,000 CJK characters are 90,000 bytes")
        << "" << QString(30000, QChar(0x4E2D)) << qint64(65536) << false;
    // Each quote takes 2 bytes once escaped in JSON, so 40,000 quotes make 80,000 bytes.
    QTest::newRow("quotes count as escaped") << "" << QString(40000, '"') << qint64(65536) << false;
    QTest::newRow("a server that takes more") << say.arg(200000) << QString(130600, 'a') << qint64(200000) << true;
    QTest::newRow("a server that takes less") << say.arg(1000) << QString(1100, 'a') << qint64(1000) << false;
    QTest::newRow("under a smaller limit") << say.arg(1000) << QString(900, 'a') << qint64(1000) << true;
    // A limit that is not a number, 0 or negative all leave 65,536 in force.
    QTest::newRow("a limit that is no number") << say.arg("\"big\"") << ascii65300 << qint64(65536) << true;
    QTest::newRow("a limit of 0") << say.arg(0) << ascii65300 << qint64(65536) << true;
    QTest::newRow("a negative limit") << say.arg(-5) << QString(130600, 'a') << qint64(65536) << false;
    // Exactly at the limit it goes; one byte more it does not.
    QTest::newRow("request exactly at the limit") << say.arg(1000) << "=" << qint64(1000) << true;
    QTest::newRow("one byte over") << say.arg(1000) << "+" << qint64(1000) << false;
}

void TestChatForm::tooLongForTheServerIsNotSent()
{
    QFETCH(QString, greeting);
    QFETCH(QString, text);
    QFETCH(qint64, limit);
    QFETCH(bool, sent);
    if (!greeting.isEmpty()) {
        const QByteArray bytes = greeting.toUtf8();
        // The greeting goes in through callBack on fd 7 as a text frame, the way one from the
        // server would.
        m_connection->callBack(7, WS_KIND_TEXT, bytes.constData(), unsigned(bytes.size()));
    }
    QCOMPARE(m_connection->maxMessage(), limit);
    if (text == "=" || text == "+") {
        const qint64 empty = m_connection->requestBytes("u", "");
        // Worked: if a request with an empty message took 60 bytes, "=" becomes 940 'b's, a
        // 1,000-byte request that goes, and "+" becomes 941, one byte over. 'b' takes one byte and
        // needs no escaping.
        text = QString(int(limit - empty + (text == "+" ? 1 : 0)), 'b');
    }
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *input = form.findChild<QTextEdit *>("textEdit");
    auto *note = form.findChild<QLabel *>("sizeNote");
    QVERIFY(note != nullptr);
    typeAndSend(form, text);

    // A refused text sends nothing, adds no row, stays in the input and shows the note; a sent one
    // does the opposite.
    QCOMPARE(g_sent.size(), size_t(sent ? 1 : 0));
    QCOMPARE(rowCount(form), sent ? 2 : 0);
    QCOMPARE(input->toPlainText(), sent ? QString() : text);
    QCOMPARE(note->isVisible(), !sent);
    if (sent) {
        // The frame actually written must fit the limit, not just the size the form computed.
        QVERIFY(qint64(g_sent[0].data.size()) <= limit);
        return;
    }
    // Plain text, saying how long the text is and what the server takes.
    QCOMPARE(note->textFormat(), Qt::PlainText);
    // The note gives the text's length in characters, text.size(), not in bytes.
    QVERIFY2(note->text().contains(QString::number(text.size())), qPrintable(note->text()));
    QVERIFY2(note->text().contains(QString::number(limit)), qPrintable(note->text()));
    // Above the input, wide enough to be read whole.
    QVERIFY(note->mapTo(&form, note->rect().bottomLeft()).y() < input->mapTo(&form, QPoint(0, 0)).y());
    QVERIFY(note->width() >= note->sizeHint().width());
    // Shortening the text takes the line away.
    input->moveCursor(QTextCursor::End);
    // A single backspace hides the note, even when the text is still over the limit, as with
    // 130,600 characters.
    QTest::keyClick(input, Qt::Key_Backspace);
    QVERIFY(!note->isVisible());
}

void TestChatForm::blankInputIsNotSent_data()
{
    // Every case counts as blank: empty, spaces, line feeds with tabs, and the ideographic space
    // U+3000. None is sent and none adds a row. The two rows come from the earlier received
    // message.
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << "   ";
    QTest::newRow("line feeds and tabs") << "\n\t\n";
    QTest::newRow("ideographic space") << QString::fromUtf8("\u3000");
}

void TestChatForm::blankInputIsNotSent()
{
    QFETCH(QString, text);
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.ReceivedMessage("earlier");
    typeAndSend(form, text);
    QVERIFY(g_sent.empty());
    QCOMPARE(rowCount(form), 2);
}

void TestChatForm::themeRestylesCentralWidgetOnly()
{
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    auto *frame = form.findChild<QWidget *>("char_main_form");
    const QString formSheet = frame->styleSheet();
    // Restyles only centralwidget with exactly this background rule. char_main_form keeps its
    // sheet and the window's own sheet stays empty.
    form.onThemeColorChange("rgb(49, 166, 107)");
    QCOMPARE(form.findChild<QWidget *>("centralwidget")->styleSheet(),
             QString("#centralwidget{background-color:rgb(49, 166, 107);}"));
    QCOMPARE(frame->styleSheet(), formSheet);
    QCOMPARE(form.styleSheet(), QString());
}

void TestChatForm::closeOnlyHides()
{
    // QPointer turns null if the window is deleted, so after events run it shows that closing did
    // not destroy the window.
    QPointer<chatForm> form = new chatForm("bob", "u");
    form->setConnection(m_connection.get());
    form->ReceivedMessage("kept");
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    // The close button only hides: the window survives the processed events, keeps its rows and
    // still takes messages.
    form->findChild<QPushButton *>("pushButton_close")->click();
    QVERIFY(!form->isVisible());
    QCoreApplication::processEvents();
    QVERIFY(!form.isNull());
    QCOMPARE(rowCount(*form), 2);
    form->ReceivedMessage("while hidden");
    QCOMPARE(rowCount(*form), 3);
    // The window has no parent and was created with new, so the test deletes it itself.
    delete form;
}

// Keys pressed in the input box, as steps: "t:text" types text, anything else
// names a key with its modifiers: Enter, KeypadEnter, Shift+Enter, Ctrl+Enter.
void TestChatForm::keys_data()
{
    // steps run in order on the input box. sent holds the message of each frame, rows the final
    // row count, and left what stays in the box.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("left");  // what stays in the input box
    // Enter, keypad Enter and Ctrl+Enter all send; Shift+Enter puts in a line break.
    QTest::newRow("Enter sends") << QStringList{"t:hi", "Enter"} << QStringList{"hi"} << 2 << "";
    QTest::newRow("keypad Enter sends") << QStringList{"t:hi", "KeypadEnter"} << QStringList{"hi"} << 2 << "";
    QTest::newRow("Ctrl+Enter sends") << QStringList{"t:hi", "Ctrl+Enter"} << QStringList{"hi"} << 2 << "";
    QTest::newRow("Shift+Enter breaks the line")
        << QStringList{"t:one", "Shift+Enter", "t:two", "Enter"} << QStringList{"one\ntwo"} << 2 << "";
    // The line break stays in the box and nothing is sent.
    QTest::newRow("Shift+Enter alone sends nothing")
        << QStringList{"t:one", "Shift+Enter"} << QStringList() << 0 << "one\n";
    QTest::newRow("Enter on an empty box") << QStringList{"Enter"} << QStringList() << 0 << "";
    // Three rows: one time row and the two messages, sent within the same second.
    QTest::newRow("two messages") << QStringList{"t:one", "Enter", "t:two", "Ctrl+Enter"}
                                  << QStringList{"one", "two"} << 3 << "";
}

void TestChatForm::keys()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, sent);
    QFETCH(int, rows);
    QFETCH(QString, left);
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *input = form.findChild<QTextEdit *>("textEdit");
    for (const QString &step : steps) {
        if (step.startsWith("t:")) {
            QTest::keyClicks(input, step.mid(2));
            continue;
        }
        // Keypad Enter is Key_Enter with KeypadModifier; the other steps use Key_Return.
        const bool keypad = step == "KeypadEnter";
        Qt::KeyboardModifiers held = keypad ? Qt::KeypadModifier : Qt::NoModifier;
        if (step.startsWith("Shift+"))
            held |= Qt::ShiftModifier;
        if (step.startsWith("Ctrl+"))
            held |= Qt::ControlModifier;
        QTest::keyClick(input, keypad ? Qt::Key_Enter : Qt::Key_Return, held);
    }
    // The message of each recorded frame, in send order.
    QStringList frames;
    for (const SentFrame &f : g_sent) {
        Json::Value request;
        QVERIFY(MivoJson::parse(f.data.c_str(), request));
        frames << QString::fromStdString(request["message"].asString());
    }
    QCOMPARE(frames, sent);
    QCOMPARE(rowCount(form), rows);
    QCOMPARE(input->toPlainText(), left);
}

void TestChatForm::inputHasFocusWhenOpenedOrRaised()
{
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    // A second window for the form to be raised from behind.
    QWidget other;
    auto *input = form.findChild<QTextEdit *>("textEdit");
    auto *list = form.findChild<QListView *>("listWidget");

    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // QTRY_COMPARE waits for focus to settle after activation.
    QTRY_COMPARE(QApplication::focusWidget(), input);

    // Shown again after the list took the focus: the input box is the one
    // the window gives the focus to.
    list->setFocus();
    form.hide();
    form.show();
    // After hide and show, the window's own focus widget is the input again, even though the list
    // held focus before.
    QCOMPARE(form.focusWidget(), input);

    // Raised from behind another window.
    list->setFocus();
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form.raise();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(QApplication::focusWidget(), input);
}

void TestChatForm::escapeHidesLikeClose()
{
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.ReceivedMessage("kept");
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Escape in the input hides the window as close does: rows are kept and nothing is sent.
    QTest::keyClick(form.findChild<QTextEdit *>("textEdit"), Qt::Key_Escape);
    QVERIFY(!form.isVisible());
    QCOMPARE(rowCount(form), 2);
    QVERIFY(g_sent.empty());
}

namespace {
// Shows a window with one message (own or the peer's) between two others.
QListView *shownWithRow(chatForm &form, const QString &text, bool own)
{
    form.show();
    // Returns nullptr if the window never appears, and the caller checks for it.
    if (!QTest::qWaitForWindowExposed(&form))
        return nullptr;
    // All three messages arrive within the same minute, so row 0 is the time row, the chosen text
    // is row 2, and rows 1 and 3 surround it. An own text is really sent.
    form.ReceivedMessage("an earlier message");
    if (own)
        typeAndSend(form, text);
    else
        form.ReceivedMessage(text);
    form.ReceivedMessage("a later message");
    QCoreApplication::processEvents();
    return form.findChild<QListView *>("listWidget");
}
} // namespace

void TestChatForm::copyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("own");
    // The texts cover plain words, markup and an entity, blanks and tabs around, blank and
    // trailing lines, emoji, and right-to-left scripts.
    const QString texts[] = {
        "plain",
        "<b>bold?</b> &amp; <a href='x'>link</a>",
        "  blanks around \t ",
        "first line\n\nthird line\n",
        QString::fromUtf8("中文 😀 emoji"),
        QString::fromUtf8("עברית mixed العربية"),
    };
    // Each text in each direction; the row name takes the first 12 characters, simplified.
    for (bool own : {false, true})
        for (const QString &text : texts)
            QTest::addRow("%s %s", own ? "own" : "peer", qPrintable(text.left(12).simplified())) << text << own;
}

// The right-click menu and Ctrl+C both copy the whole text exactly.
void TestChatForm::copyText()
{
    // Whatever the text holds, the clipboard must get it byte for byte, blanks and markup
    // included.
    QFETCH(QString, text);
    QFETCH(bool, own);
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    QListView *view = shownWithRow(form, text, own);
    QVERIFY(view);
    const QModelIndex row = form.rows()->index(2);
    QCOMPARE(form.rows()->at(2).text, text);
    const QPoint at = view->visualRect(row).center();
    QClipboard *clipboard = QGuiApplication::clipboard();

    // "before" is set first, so a copy that does nothing fails the compare.
    clipboard->setText("before");
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &menuEvent);
    // The row menu named rowMenu has exactly one action, with this text.
    auto *menu = form.findChild<QMenu *>("rowMenu");
    QVERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->text(), QString::fromUtf8("复制"));
    menu->actions().first()->trigger();
    menu->hide();
    QCOMPARE(clipboard->text(), text);

    clipboard->setText("before");
    // A click makes the row current; then the standard Copy shortcut on the list copies the whole
    // row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(view->currentIndex(), row);
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), text);
}

// A time row opens no menu, and Copy on it leaves the clipboard as it was.
void TestChatForm::timeRowsOfferNoCopy()
{
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.ReceivedMessage("hello");
    QCoreApplication::processEvents();
    auto *view = form.findChild<QListView *>("listWidget");
    const QModelIndex stamp = form.rows()->index(0);
    QCOMPARE(form.rows()->at(0).kind, ChatRow::Time);
    const QPoint at = view->visualRect(stamp).center();
    QGuiApplication::clipboard()->setText("before");

    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &menuEvent);
    QVERIFY(!form.findChild<QMenu *>("rowMenu")->isVisible());
    view->setCurrentIndex(stamp);
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
}

namespace {
// Where character `at` of the open text view sits, in the list's viewport.
QPoint charInView(QListView *view, QTextBrowser *text, int at)
{
    // Builds a cursor at the character and takes its rectangle; x + 1 lands inside the character
    // rather than on its left edge.
    QTextCursor cursor(text->document());
    cursor.setPosition(at);
    const QRect r = text->cursorRect(cursor);
    return text->viewport()->mapTo(view->viewport(), QPoint(r.left() + 1, r.center().y()));
}
} // namespace

// A drag across part of a message selects just that part, and Ctrl+C copies
// it; with nothing selected Ctrl+C still copies the whole row.
void TestChatForm::selectPartAndCopy_data()
{
    // from and to are character offsets; the copy must equal text.mid(from, to - from).
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    const QString words = "alpha beta gamma delta";
    // Worked: characters 6..10 of the words are "beta", and 11..16 are "gamma".
    QTest::newRow("peer, a word") << words << false << 6 << 10;
    QTest::newRow("own, a word") << words << true << 11 << 16;
    // Worked: characters 6..17 are "line\nsecond", so the line break is copied too.
    QTest::newRow("across lines") << "first line\nsecond line" << false << 6 << 17;
    // Characters 0..11 are "<b>bold</b>", copied as literal text.
    QTest::newRow("markup stays text") << "<b>bold</b> text" << false << 0 << 11;
    // Offsets count UTF-16 units; here each character is one unit.
    QTest::newRow("CJK") << QString::fromUtf8("你好世界，今天天气很好") << true << 2 << 6;
}

void TestChatForm::selectPartAndCopy()
{
    QFETCH(QString, text);
    QFETCH(bool, own);
    QFETCH(int, from);
    QFETCH(int, to);
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    QListView *view = shownWithRow(form, text, own);
    QVERIFY(view != nullptr);
    auto *delegate = qobject_cast<ChatRowDelegate *>(view->itemDelegate());
    const QModelIndex row = form.rows()->index(2);
    QCOMPARE(form.rows()->at(2).text, text);
    // textArea is in row coordinates. The (2, 8) offset puts the press just inside the first line.
    const QPoint inText = view->visualRect(row).topLeft() + delegate->textArea(2).topLeft() + QPoint(2, 8);

    // A first press on the text opens it in place, over the painted one.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, inText);
    auto *textView = form.findChild<QTextBrowser *>("bubbleText");
    QVERIFY(textView != nullptr);
    QVERIFY(textView->isVisible());
    QCOMPARE(textView->toPlainText(), text);
    // The in-place text view sits within the row's rectangle, over the painted text.
    QVERIFY(view->visualRect(row).contains(textView->geometry()));

    // Then a drag from one character to another, as a user makes it.
    const QPoint start = charInView(view, textView, from);
    const QPoint end = charInView(view, textView, to);
    QTest::mousePress(textView->viewport(), Qt::LeftButton, Qt::NoModifier,
                      textView->viewport()->mapFrom(view->viewport(), start));
    // A hand-built move event carries the held left button that a selection drag needs.
    QMouseEvent move(QEvent::MouseMove, textView->viewport()->mapFrom(view->viewport(), end), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(textView->viewport(), &move);
    QTest::mouseRelease(textView->viewport(), Qt::LeftButton, Qt::NoModifier,
                        textView->viewport()->mapFrom(view->viewport(), end));
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Reset, so the compare proves this copy came from the selection.
    clipboard->setText("before");
    QTest::keySequence(textView, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), text.mid(from, to - from));

    // Nothing selected: the whole row.
    QTest::mouseClick(textView->viewport(), Qt::LeftButton, Qt::NoModifier,
                      textView->viewport()->mapFrom(view->viewport(), start));
    QVERIFY(!textView->textCursor().hasSelection());
    clipboard->setText("before");
    QTest::keySequence(textView, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), text);

    // Escape puts the painted row back.
    QTest::keyClick(textView, Qt::Key_Escape);
    QVERIFY(!textView->isVisible());
    QVERIFY(form.isVisible());
}

// Only http, https and mailto addresses are links, and a click on one opens
// exactly it; other schemes stay text and nothing opens them.
void TestChatForm::linksOpenOnlyAllowedSchemes_data()
{
    // address is embedded as "see <address> now"; opened is the one URL a click may open.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened"); // empty: nothing
    QTest::newRow("https") << "https://example.com/a?b=1&c=2" << "https://example.com/a?b=1&c=2";
    QTest::newRow("http") << "http://example.org/" << "http://example.org/";
    QTest::newRow("mailto") << "mailto:ann@example.com" << "mailto:ann@example.com";
    // A trailing full stop is not part of the link.
    QTest::newRow("sentence full stop left out") << "https://example.com/x." << "https://example.com/x";
    QTest::newRow("file") << "file:///etc/passwd" << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << "";
    QTest::newRow("ftp") << "ftp://example.com/f" << "";
    // The markup is text: its href opens nothing, the address written in it is a link.
    QTest::newRow("markup around") << "<a href='file:///x'>https://example.com/ok</a>" << "https://example.com/ok";
}

namespace {
// Collects the URLs that QDesktopServices passes to it.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // A public slot, so that QDesktopServices::setUrlHandler can call it by its name, "open".
    void open(const QUrl &url) { opened << url; }
};
} // namespace

void TestChatForm::linksOpenOnlyAllowedSchemes()
{
    QFETCH(QString, address);
    QFETCH(QString, opened);
    UrlRecorder recorder;
    // Handlers are set for the disallowed schemes too, so any attempt to open one is recorded
    // rather than opened. All are removed before the final checks.
    const char *schemes[] = {"http", "https", "mailto", "file", "javascript", "ftp"};
    for (const char *scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    const QString text = "see " + address + " now";
    QListView *view = shownWithRow(form, text, false);
    QVERIFY(view != nullptr);
    auto *delegate = qobject_cast<ChatRowDelegate *>(view->itemDelegate());
    const QModelIndex row = form.rows()->index(2);
    const QRect area = delegate->textArea(2).translated(view->visualRect(row).topLeft());
    // At rest, an address that opens is drawn in the link colour (the rest of the text is grey).
    const QImage shot = view->viewport()->grab().toImage();
    int linkInk = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            linkInk += c.blue() > 150 && c.blue() - c.red() > 80 ? 1 : 0;
        }
    QCOMPARE(linkInk > 20, !opened.isEmpty());

    // A click on the address at rest opens it at once.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, area.topLeft() + QPoint(2, 8));
    auto *textView = form.findChild<QTextBrowser *>("bubbleText");
    QVERIFY(textView->isVisible());
    QCOMPARE(textView->toPlainText(), text);
    // Two characters into the link (or where an address that is no link starts).
    const int first = text.indexOf(opened.isEmpty() ? address : opened.left(8));
    QTest::keyClick(textView, Qt::Key_Escape);
    QVERIFY(!textView->isVisible());
    // The x offset two characters into the link, measured with the delegate's text font from the
    // area's left edge; the text sits on one line.
    const int x = QFontMetrics(delegate->textFont()).horizontalAdvance(text.left(first + 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, area.topLeft() + QPoint(x, 8));
    // A click on a painted link opens it at once: one URL, or none for a non-link.
    QCOMPARE(recorder.opened.size(), opened.isEmpty() ? 0 : 1);

    // A click on every character of the address (and the text around it).
    for (int at = 0; at < text.size(); ++at) {
        const QPoint p = charInView(view, textView, at);
        QTest::mouseClick(textView->viewport(), Qt::LeftButton, Qt::NoModifier,
                          textView->viewport()->mapFrom(view->viewport(), p));
    }
    for (const char *scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
    if (opened.isEmpty()) {
        QVERIFY2(recorder.opened.isEmpty(), qPrintable(recorder.opened.value(0).toString()));
        return;
    }
    QVERIFY(!recorder.opened.isEmpty());
    // Each click that opened anything must have opened exactly the expected URL.
    for (const QUrl &url : recorder.opened)
        QCOMPARE(url, QUrl(opened));
}

namespace {
struct ScrollState
{
    // Bar value and the row at the top of the viewport together show whether the view moved.
    int value;
    int topRow;
};

ScrollState scrollState(QListView *view)
{
    // (5, 5) is just inside the viewport's top-left corner, so this is the topmost row in view.
    return {view->verticalScrollBar()->value(), view->indexAt(QPoint(5, 5)).row()};
}

// Shows the window and fills it with count received messages, laid out.
bool shownWithMessages(chatForm &form, int count)
{
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return false;
    // All messages arrive within a minute, so there is one time row followed by count message
    // rows.
    for (int i = 0; i < count; ++i)
        form.ReceivedMessage(QString("message %1").arg(i));
    QCoreApplication::processEvents();
    return true;
}

bool lastRowShown(chatForm &form, QListView *view)
{
    // True when the newest row overlaps the viewport at all.
    const QRect last = view->visualRect(form.rows()->index(rowCount(form) - 1));
    return view->viewport()->rect().intersects(last);
}
} // namespace

// Where the user scrolled to, then what arrives ("own:" texts are sent).
void TestChatForm::scrolledUpViewStays_data()
{
    // scrolledTo is where the view is put before anything arrives. follows means it must end at
    // the bottom; button means the new-rows button must show.
    QTest::addColumn<QString>("scrolledTo");  // top, one step up, bottom
    QTest::addColumn<QStringList>("arriving");
    QTest::addColumn<bool>("follows");
    QTest::addColumn<bool>("button");
    QTest::newRow("at the bottom the view follows") << "bottom" << QStringList{"a", "b", "c"} << true << false;
    QTest::newRow("at the top it stays") << "top" << QStringList{"a", "b", "c"} << false << true;
    QTest::newRow("one step up it stays") << "one step up" << QStringList{"a"} << false << true;
    // An empty text adds no row, so the view stays put and shows no button.
    QTest::newRow("an empty text adds no row") << "top" << QStringList{""} << false << false;
    // Sending one's own message jumps to the bottom even from the top, and hides the button.
    QTest::newRow("one's own message goes to the bottom") << "top" << QStringList{"a", "own:mine"} << true << false;
}

void TestChatForm::scrolledUpViewStays()
{
    QFETCH(QString, scrolledTo);
    QFETCH(QStringList, arriving);
    QFETCH(bool, follows);
    QFETCH(bool, button);
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    // Forty messages are enough to overflow, and the view starts at the bottom.
    QVERIFY(shownWithMessages(form, 40));
    auto *view = form.findChild<QListView *>("listWidget");
    QScrollBar *bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    if (scrolledTo == "top")
        bar->setValue(0);
    else if (scrolledTo == "one step up")
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    // Taken after scrolling, so only what arrives can change it.
    const ScrollState before = scrollState(view);

    for (const QString &text : arriving) {
        if (text.startsWith("own:"))
            typeAndSend(form, text.mid(4));
        else
            form.ReceivedMessage(text);
        QCoreApplication::processEvents();
    }
    auto *newRows = form.findChild<QPushButton *>("newRowsButton");
    QCOMPARE(newRows->isVisible(), button);
    if (follows) {
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(lastRowShown(form, view));
        return;
    }
    const ScrollState after = scrollState(view);
    // Arrivals move neither the bar nor the top row, and the newest row stays out of view.
    QCOMPARE(after.value, before.value);
    QCOMPARE(after.topRow, before.topRow);
    QVERIFY(!lastRowShown(form, view));
    if (!button)
        return;

    // Small, on the list's bottom edge, over the rows.
    QCOMPARE(newRows->text(), QString::fromUtf8("有新消息"));
    // The button is a child of the list, inside the viewport over the rows, its bottom within two
    // of its heights of the list's bottom, and centred to within 1 px.
    QCOMPARE(newRows->parentWidget(), view);
    const QRect at = newRows->geometry();
    QVERIFY(view->viewport()->geometry().contains(at));
    QVERIFY(view->height() - at.bottom() < 2 * at.height());
    QVERIFY(qAbs(at.center().x() - view->width() / 2) <= 1);

    // A click jumps to the bottom, hides the button, and makes the view follow new rows again.
    QTest::mouseClick(newRows, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(lastRowShown(form, view));
    QVERIFY(!newRows->isVisible());
    // Following again.
    for (int i = 0; i < 5; ++i)
        form.ReceivedMessage(QString("after %1").arg(i));
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(!newRows->isVisible());
}

void TestChatForm::scrollingBackDownHidesTheButton()
{
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    QVERIFY(shownWithMessages(form, 40));
    QScrollBar *bar = form.findChild<QListView *>("listWidget")->verticalScrollBar();
    // Scrolled to the top, a new message brings up the button.
    bar->setValue(0);
    form.ReceivedMessage("new");
    QCoreApplication::processEvents();
    auto *newRows = form.findChild<QPushButton *>("newRowsButton");
    QVERIFY(newRows->isVisible());
    bar->setValue(bar->maximum());
    // Reaching the bottom by the bar hides the button at once, without any event processing, and
    // following resumes.
    QVERIFY(!newRows->isVisible());
    form.ReceivedMessage("newer");
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->maximum());
}

namespace {
QString tallText(const QString &kind)
{
    // Forty numbered lines; trimmed drops the final line break.
    if (kind == "40 lines") {
        QString text;
        for (int i = 1; i <= 40; ++i)
            text += QString("line %1 of a tall message\n").arg(i);
        return text.trimmed();
    }
    // Any other kind gives 65,300 characters.
    const int length = kind == "5,000 characters" ? 5000 : 65300;
    const QString words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing", "elit;",
                             QString::fromUtf8("中文字符"), "sed", "do", "eiusmod"};
    QString text;
    // Cycles the twelve words, CJK included, until the length is reached, then cuts the text
    // exactly to it.
    for (int i = 0; text.size() < length; ++i)
        text += words[i % 12] + ' ';
    return text.left(length);
}

// Where each line of a row's text is, as [top, bottom) in row coordinates.
std::vector<std::pair<int, int>> textLines(chatForm &form, int row, const QString &text)
{
    // A separate painter at the window's width measures the text the way the form does. The
    // assertion, which holds only in debug builds, checks that it agrees with rowSize.
    QNChatMessage probe;
    probe.setFixedWidth(form.width());
    const QSize size = probe.fontRect(text);
    Q_ASSERT(size == form.rowSize(row));
    const QRect area = form.rows()->at(row).kind == ChatRow::Own ? probe.ownTextRect() : probe.peerTextRect();
    const std::shared_ptr<const WrappedText> wrapped = probe.wrappedText();
    // All lines are taken as equally tall: the wrapped height divided by the line count.
    const qreal line = wrapped->height() / wrapped->lineCount();
    // The text block is centred vertically in its area. Worked: area top 10, area height 100 and
    // text height 80 put the top at 20; with 4 lines of 20 the lines are [20,40), [40,60), [60,80)
    // and [80,100).
    const qreal top = area.top() + (area.height() - wrapped->height()) / 2;
    std::vector<std::pair<int, int>> lines;
    for (int i = 0; i < wrapped->lineCount(); ++i)
        lines.emplace_back(int(std::floor(top + i * line)), int(std::ceil(top + (i + 1) * line)));
    return lines;
}

// One user action that moves the view a little towards the end (down) or the start.
void scrollOnce(QListView *view, const QString &input, bool down)
{
    QScrollBar *bar = view->verticalScrollBar();
    if (input == "wheel") {
        const QPoint at = view->viewport()->rect().center();
        // One notch of 120; a negative y delta scrolls towards the end.
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
    } else if (input == "arrow keys") {
        QTest::keyClick(view, down ? Qt::Key_Down : Qt::Key_Up);
    } else if (input == "page keys") {
        QTest::keyClick(view, down ? Qt::Key_PageDown : Qt::Key_PageUp);
    } else {
        // Describes the bar's current state to the style so it can report where the arrow buttons
        // and the track are.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.subControls = QStyle::SC_All;
        // "scroll bar arrows" clicks the line buttons; any other input clicks the track, which
        // pages.
        const QStyle::SubControl part = input == "scroll bar arrows"
            ? (down ? QStyle::SC_ScrollBarAddLine : QStyle::SC_ScrollBarSubLine)
            : (down ? QStyle::SC_ScrollBarAddPage : QStyle::SC_ScrollBarSubPage);
        const QRect rect = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, rect.center());
    }
}
} // namespace

// A message taller than the list is read like a document: with each way of
// scrolling, down from the top and up from the bottom, every line of it is
// at some point wholly in view.
void TestChatForm::everyLineOfATallRowIsReachable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("input");
    // Three texts times five ways of scrolling make fifteen rows.
    for (const char *text : {"40 lines", "5,000 characters", "65,300 characters"})
        for (const char *input : {"wheel", "arrow keys", "page keys", "scroll bar arrows", "scroll bar track"})
            QTest::addRow("%s, %s", text, input) << QString(text) << QString(input);
}

void TestChatForm::everyLineOfATallRowIsReachable()
{
    QFETCH(QString, text);
    QFETCH(QString, input);
    const QString tall = tallText(text);
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.ReceivedMessage("before");
    form.ReceivedMessage(tall);
    form.ReceivedMessage("after");
    QCoreApplication::processEvents();
    auto *view = form.findChild<QListView *>("listWidget");
    QScrollBar *bar = view->verticalScrollBar();
    // Row 0 is the time row and row 1 is "before", so the tall text is row 2.
    const int row = 2;
    const QModelIndex index = form.rows()->index(row);
    const std::vector<std::pair<int, int>> lines = textLines(form, row, tall);
    const int viewHeight = view->viewport()->height();
    // The row must be more than twice the viewport's height, so no single view can show it whole.
    QVERIFY(form.rowSize(row).height() > 2 * viewHeight);

    for (bool down : {true, false}) {
        // From one end to the other, one action at a time.
        view->setFocus();
        // Home or End starts the pass from one end of the list.
        QTest::keyClick(view, down ? Qt::Key_Home : Qt::Key_End);
        QCOMPARE(bar->value(), down ? bar->minimum() : bar->maximum());
        std::vector<std::pair<int, int>> seen; // of the row, in row coordinates
        for (int guard = 0; guard < 100000; ++guard) {
            const int top = view->visualRect(index).top();
            // The viewport's span in row coordinates: with the row's top at -300 and a viewport
            // 400 tall, rows 300 to 700 of it are in view.
            seen.emplace_back(-top, viewHeight - top);
            const int before = bar->value();
            scrollOnce(view, input, down);
            // The bar no longer moving marks the end of the pass; the guard only bounds the loop.
            if (bar->value() == before)
                break;
            QVERIFY2(down == (bar->value() > before), "moved the wrong way");
        }
        QCOMPARE(bar->value(), down ? bar->maximum() : bar->minimum());
        // Each line must lie wholly inside some recorded span. Worked: the line [650,690) fits
        // inside [300,700).
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto &line = lines[i];
            bool whole = false;
            for (const auto &part : seen)
                whole = whole || (part.first <= line.first && line.second <= part.second);
            if (!whole)
                QFAIL(qPrintable(QString("line %1 of %2 (y %3) never wholly in view going %4")
                                     .arg(i + 1).arg(lines.size()).arg(line.first).arg(down ? "down" : "up")));
        }
    }
}

// Scrolled into the middle of a tall own message that failed, its "!" sits
// beside the last line in view, and only there, however it was scrolled.
void TestChatForm::tallOwnRowKeepsItsMarkBesideTheLastLineInView()
{
    // The send fails, so the tall own row carries the "!" failure mark.
    g_sendResult = -1;
    chatForm form("bob", "u");
    form.setConnection(m_connection.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString tall = tallText("5,000 characters");
    typeAndSend(form, tall);
    form.ReceivedMessage("after");
    QCoreApplication::processEvents();
    const int row = 1;
    QVERIFY(!rowAt(form, row).failure.isEmpty());
    auto *view = form.findChild<QListView *>("listWidget");
    auto *delegate = qobject_cast<ChatRowDelegate *>(view->itemDelegate());
    const QModelIndex index = form.rows()->index(row);
    const int viewHeight = view->viewport()->height();
    // The bar's single step is used as the height of one line.
    const int lineHeight = view->verticalScrollBar()->singleStep();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Home);
    // Six page downs, three wheel notches up, and then one down leave the view inside the row,
    // with the last move downward.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(view, Qt::Key_PageDown);
    for (int i = 0; i < 3; ++i)
        scrollOnce(view, "wheel", false);
    QTest::qWait(0);
    scrollOnce(view, "wheel", true);
    QCoreApplication::processEvents();

    const QRect at = view->visualRect(index);
    // The row starts above the viewport and ends below it, so the view is in its middle.
    QVERIFY(at.top() < 0 && at.bottom() > viewHeight);
    // The viewport is passed in row coordinates as the visible part of the row; the mark comes
    // back in row coordinates and is moved into the viewport.
    const QRect mark = delegate->markRect(row, QRectF(view->viewport()->rect()).translated(-at.topLeft()))
                           .translated(at.topLeft());
    QVERIFY(view->viewport()->rect().contains(mark));
    // The mark's bottom lies within two line heights of the viewport's bottom, beside the last
    // line in view.
    QVERIFY2(viewHeight - mark.bottom() < 2 * lineHeight, "not beside the last line in view");

    // Painted there, and nowhere else in its column.
    const QImage shot = view->viewport()->grab().toImage();
    // Counts the red pixels in one pixel row across the mark's columns (red over 180, green and
    // blue under 110).
    auto red = [&](int y) {
        int n = 0;
        for (int x = mark.left(); x <= mark.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            n += c.red() > 180 && c.green() < 110 && c.blue() < 110 ? 1 : 0;
        }
        return n;
    };
    int inMark = 0, elsewhere = 0;
    for (int y = 0; y < shot.height(); ++y)
        (y >= mark.top() && y <= mark.bottom() ? inMark : elsewhere) += red(y);
    QVERIFY(inMark > 20);
    QCOMPARE(elsewhere, 0);

    // The mark answers there: hovering explains, a click sends again.
    g_sendResult = 0;
    // A click on the mark where it is drawn resends the text, and the row is sending again.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark.center());
    QCOMPARE(g_sent.size(), size_t(2));
    QVERIFY(rowAt(form, row).sending());
}

// Creates the application object that the widgets need and runs every private slot as a test.
QTEST_MAIN(TestChatForm)
#include "tst_chatform.moc"
