// Where chat windows open beside the main form, and closing the main form
// closing them all. Runs at scale 0.5, so the offscreen screen has the room
// of a 1600 x 1200 desktop.
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "chatform.h"
#include "chatwindows.h"
#include "collapseview.h"
#include "colorpickform.h"
#include "mainform.h"
#include "singleton.h"
#include "windowplacement.h"

namespace {
// A main form listing users u0 .. u<count - 1>; its chat windows go with it.
struct Home
{
    // Built by its member initialiser, so the form exists before the constructor body fills its
    // list.
    MainForm form{3};
    explicit Home(int count)
    {
        // Users get ids 10 + i, uuids u<i> and names "user <i>": a count of 3 gives ids 10 to 12,
        // which is why the u2 message further down uses 12.
        for (int i = 0; i < count; ++i)
            form.contactList()->addCollapse(10 + i, QString("u%1").arg(i), QString("user %1").arg(i));
        form.show();
    }
    ~Home()
    {
        // Deletes every chat window that exists, so one test's windows never reach the next.
        for (chatForm *w : chatWindows())
            delete w;
    }
    chatForm *open(int user)
    {
        const QString uuid = QString("u%1").arg(user);
        // The window is opened through the slot a click on the item would call, and then read from
        // the user's entry.
        QMetaObject::invokeMethod(form.contactList(), "onTalkWindowItemClicked", Q_ARG(QString, uuid));
        // Opening the same user again gives back the same window, which the reopen test relies on.
        return form.contactList()->user(uuid)->window;
    }
};
} // namespace

class TestWindowPlaces : public QObject
{
    Q_OBJECT
private slots:
    void cascade_data();
    void cascade();
    void chatWindowsCascadeBesideTheMainForm();
    void reopenedWindowKeepsItsPlaceOnTheScreen_data();
    void reopenedWindowKeepsItsPlaceOnTheScreen();
    void closingTheMainFormClosesEveryWindow();
};

void TestWindowPlaces::cascade_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("home");
    QTest::addColumn<int>("index");
    QTest::addColumn<QPoint>("placed");
    // A 1920 x 1080 area with the main form at its top right; every chat window is 770 x 570.
    const QRect desk(0, 0, 1920, 1080);
    const QRect topRight(1612, 10, 298, 665);
    // x = 1612 - 10 - 770 = 832, so the right edge stays 10 px left of the main form and the top
    // is level with it.
    QTest::newRow("first, left of the main form") << desk << topRight << 0 << QPoint(832, 10);
    // Each further index steps 30 left and 30 down.
    QTest::newRow("second, a step down and away") << desk << topRight << 1 << QPoint(802, 40);
    QTest::newRow("third") << desk << topRight << 2 << QPoint(772, 70);
    // y stops at 490, the last step that still fits under 1080 - 570 = 510, while x keeps going:
    // 832 - 20 x 30 = 232.
    QTest::newRow("no room further down: only away")
        << desk << topRight << 20 << QPoint(232, 490);
    // 832 - 28 x 30 = -8 would leave the area, so the cascade starts again at the index 0 place.
    QTest::newRow("no room either way: starts over") << desk << topRight << 28 << QPoint(832, 10);
    // The left side has no room (10 - 770 < 0), so the window goes right: 10 + 298 + 10 = 318,
    // plus one step gives 348.
    QTest::newRow("main form at the left edge: to its right")
        << desk << QRect(10, 10, 298, 665) << 1 << QPoint(348, 40);
    // The first y that fits is 510, and the down step has no room, so index 1 stays at 510.
    QTest::newRow("main form low on the screen") << desk << QRect(1612, 900, 298, 665) << 1 << QPoint(802, 510);
    // Placement works from the area's own origin: 2892 - 10 - 770 = 2112, minus one step gives
    // 2082.
    QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QRect(2892, 10, 298, 665) << 1
                                   << QPoint(2082, 40);
    // The top is held at the area's top edge, 40, though the main form sits at 0.
    QTest::newRow("panel along the top") << QRect(0, 40, 1920, 1040) << QRect(1612, 0, 298, 665) << 0
                                         << QPoint(832, 40);
    QTest::newRow("small screen: whole on it") << QRect(0, 0, 800, 600) << QRect(492, 10, 298, 665) << 3
                                               << QPoint(0, 10);
    // A window larger than the screen goes to the area's top-left corner.
    QTest::newRow("screen smaller than the window") << QRect(0, 0, 640, 480) << QRect(332, 10, 298, 665) << 1
                                                    << QPoint(0, 0);
}

void TestWindowPlaces::cascade()
{
    QFETCH(QRect, area);
    QFETCH(QRect, home);
    QFETCH(int, index);
    QFETCH(QPoint, placed);
    QCOMPARE(WindowPlacement::cascade(home, QSize(770, 570), area, index), placed);
}

void TestWindowPlaces::chatWindowsCascadeBesideTheMainForm()
{
    Home home(4);
    const QRect area = home.form.screen()->availableGeometry();
    // Needs the QT_SCALE_FACTOR that main sets.
    QVERIFY2(area.width() >= 1500, "needs the room of a 1600 px wide screen");
    // A window opened once, closed and opened again, does not take a new place.
    home.open(0)->close();
    QList<QPoint> corners;
    for (int user = 0; user < 4; ++user) {
        chatForm *window = home.open(user);
        QVERIFY(window->isVisible());
        const QRect at = window->frameGeometry();
        QVERIFY2(area.contains(at), "whole on the screen");
        QVERIFY2(at.right() < home.form.frameGeometry().left(), "beside the main form, not over it");
        QVERIFY(!corners.contains(at.topLeft()));
        corners << at.topLeft();
    }
    // Consecutive windows differ by one cascade step.
    for (int i = 1; i < corners.size(); ++i)
        QCOMPARE(corners[i] - corners[i - 1], QPoint(-30, 30));
    // The first window's top is level with the main form's top.
    QCOMPARE(corners[0].y(), home.form.y());
}

// Where the window was when it was closed, and where it opens again.
void TestWindowPlaces::reopenedWindowKeepsItsPlaceOnTheScreen_data()
{
    QTest::addColumn<QPoint>("movedTo");  // from the area's top-left corner
    QTest::addColumn<QPoint>("opensAt");
    QTest::newRow("moved by the user") << QPoint(100, 120) << QPoint(100, 120);
    QTest::newRow("partly off the left edge") << QPoint(-300, 120) << QPoint(-300, 120);
    // A place entirely above the area is pulled down to its top edge, and x is kept.
    QTest::newRow("gone off the top (a screen went away)") << QPoint(100, -2000) << QPoint(100, 0);
    QTest::newRow("gone far right") << QPoint(9000, 120) << QPoint(-1, 120);  // -1: area width - 100
}

void TestWindowPlaces::reopenedWindowKeepsItsPlaceOnTheScreen()
{
    QFETCH(QPoint, movedTo);
    QFETCH(QPoint, opensAt);
    Home home(1);
    const QRect area = home.form.screen()->availableGeometry();
    chatForm *window = home.open(0);
    window->close();
    // The window is moved while closed, so reopening must keep that place instead of cascading
    // anew.
    window->move(area.topLeft() + movedTo);
    home.open(0);
    // The -1 sentinel is resolved only here, because the area's width is known only at run time.
    if (opensAt.x() == -1)
        opensAt.setX(area.width() - 100);
    QCOMPARE(window->pos(), area.topLeft() + opensAt);
}

void TestWindowPlaces::closingTheMainFormClosesEveryWindow()
{
    Home home(3);
    QVERIFY(QTest::qWaitForWindowExposed(&home.form));
    home.open(0);
    home.open(1);
    // A third window exists, hidden, holding a message.
    home.form.contactList()->readMessage(WS_MESSAGE{12, "user 2", "u2", "hello"});
    QVERIFY(home.form.contactList()->user("u2")->window != nullptr);
    // Invoked by name to bring up the colour picker.
    QMetaObject::invokeMethod(&home.form, "doChangeColor");
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    QVERIFY(picker->isVisible());

    QTest::mouseClick(home.form.findChild<QPushButton *>("pushButton_close"), Qt::LeftButton);
    QVERIFY(!home.form.isVisible());
    // The windows are hidden, not deleted: all three still exist.
    QCOMPARE(chatWindows().size(), 3);
    for (chatForm *w : chatWindows())
        QVERIFY(!w->isVisible());
    QVERIFY(!picker->isVisible());
    // The program ends when the last window that keeps it running closes:
    // none is left open.
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // A visible window with WA_QuitOnClose would keep the event loop running.
        const bool keepsRunning = w->isVisible() && w->testAttribute(Qt::WA_QuitOnClose);
        QVERIFY2(!keepsRunning, qPrintable(w->metaObject()->className()));
    }
}

// A hand-written main instead of QTEST_MAIN, so the scale factor is in the environment before
// QApplication is built.
int main(int argc, char *argv[])
{
    // Before the application object reads it.
    qputenv("QT_SCALE_FACTOR", "0.5");
    QApplication app(argc, argv);
    TestWindowPlaces test;
    // Lets QFINDTESTDATA resolve test files relative to this source file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windowplaces.moc"
