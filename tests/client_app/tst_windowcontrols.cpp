// Managing the windows: chat windows resized from their edges and corners
// (their rows wrap anew), maximised from the title strip and minimised from
// their button; the main form hidden in the tray and brought back from it.
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>

#include "chatform.h"
#include "chatrowmodel.h"
#include "chatwindows.h"
#include "collapseview.h"
#include "edgegrip.h"
#include "mainform.h"
#include "systemtray.h"

namespace {
EdgeGrip *gripOf(QWidget *window, Qt::Edges edges)
{
    for (EdgeGrip *grip : window->findChildren<EdgeGrip *>()) {
        if (grip->edges() == edges)
            return grip;
    }
    return nullptr;
}

// Drags the grip by delta with the left button, as a user would.
void drag(QWidget *grip, const QPoint &delta)
{
    const QPoint start(grip->width() / 2, grip->height() / 2);
    QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, start);
    // Moves go through the event itself: QTest::mouseMove sets no button.
    const QPoint end = start + delta;
    QMouseEvent move(QEvent::MouseMove, end, grip->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grip, &move);
    QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, end);
}

// Clicks one entry of a menu where it is drawn.
void clickMenuEntry(QMenu *menu, const QString &text)
{
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
            return;
        }
    }
    QFAIL(qPrintable("no entry " + text));
}
} // namespace

class TestWindowControls : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void resizedGeometry_data();
    void resizedGeometry();
    void chatWindowResizesFromEveryEdge_data();
    void chatWindowResizesFromEveryEdge();
    void sizeGivenBeforeShowing();
    void rowsWrapAnewAtTheNewWidth();
    void titleDoubleClickMaximisesAndRestores();
    void minimiseButtonMinimisesTheChatWindow();
    void mainFormAndTheTray_data();
    void mainFormAndTheTray();
    void closingTheLastChatWindowKeepsAFormInTheTray();
};

void TestWindowControls::cleanup()
{
    for (chatForm *w : chatWindows())
        delete w;
    SystemTray::setDesktopHasTray(-1);
}

void TestWindowControls::resizedGeometry_data()
{
    QTest::addColumn<int>("edges");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("resized");
    const QRect start(100, 100, 800, 600);
    QTest::newRow("right, wider") << int(Qt::RightEdge) << QPoint(50, 9) << QRect(100, 100, 850, 600);
    QTest::newRow("left, wider") << int(Qt::LeftEdge) << QPoint(-50, 9) << QRect(50, 100, 850, 600);
    QTest::newRow("bottom, taller") << int(Qt::BottomEdge) << QPoint(9, 40) << QRect(100, 100, 800, 640);
    QTest::newRow("top, taller") << int(Qt::TopEdge) << QPoint(9, -40) << QRect(100, 60, 800, 640);
    QTest::newRow("top-left corner") << int(Qt::TopEdge | Qt::LeftEdge) << QPoint(-10, -20)
                                     << QRect(90, 80, 810, 620);
    QTest::newRow("bottom-right corner") << int(Qt::BottomEdge | Qt::RightEdge) << QPoint(10, 20)
                                         << QRect(100, 100, 810, 620);
    QTest::newRow("right, below the minimum") << int(Qt::RightEdge) << QPoint(-500, 0) << QRect(100, 100, 770, 600);
    // The right edge stays where it was.
    QTest::newRow("left, below the minimum") << int(Qt::LeftEdge) << QPoint(500, 0) << QRect(130, 100, 770, 600);
    QTest::newRow("top, below the minimum") << int(Qt::TopEdge) << QPoint(0, 500) << QRect(100, 130, 800, 570);
    QTest::newRow("beyond the maximum") << int(Qt::BottomEdge | Qt::RightEdge) << QPoint(5000, 5000)
                                        << QRect(100, 100, 1000, 900);
}

void TestWindowControls::resizedGeometry()
{
    QFETCH(int, edges);
    QFETCH(QPoint, delta);
    QFETCH(QRect, resized);
    QCOMPARE(EdgeGrip::resized(QRect(100, 100, 800, 600), Qt::Edges(edges), delta, QSize(770, 570), QSize(1000, 900)),
             resized);
}

void TestWindowControls::chatWindowResizesFromEveryEdge_data()
{
    QTest::addColumn<int>("edges");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QSize>("grown");
    QTest::newRow("left") << int(Qt::LeftEdge) << QPoint(-40, 0) << QSize(40, 0);
    QTest::newRow("right") << int(Qt::RightEdge) << QPoint(40, 0) << QSize(40, 0);
    QTest::newRow("top") << int(Qt::TopEdge) << QPoint(0, -30) << QSize(0, 30);
    QTest::newRow("bottom") << int(Qt::BottomEdge) << QPoint(0, 30) << QSize(0, 30);
    QTest::newRow("top-left") << int(Qt::TopEdge | Qt::LeftEdge) << QPoint(-40, -30) << QSize(40, 30);
    QTest::newRow("top-right") << int(Qt::TopEdge | Qt::RightEdge) << QPoint(40, -30) << QSize(40, 30);
    QTest::newRow("bottom-left") << int(Qt::BottomEdge | Qt::LeftEdge) << QPoint(-40, 30) << QSize(40, 30);
    QTest::newRow("bottom-right") << int(Qt::BottomEdge | Qt::RightEdge) << QPoint(40, 30) << QSize(40, 30);
    QTest::newRow("smaller than designed: stays") << int(Qt::BottomEdge | Qt::RightEdge) << QPoint(-60, -60)
                                                  << QSize(0, 0);
}

// The grips are real widgets on the window's edges, above everything else there.
void TestWindowControls::chatWindowResizesFromEveryEdge()
{
    QFETCH(int, edges);
    QFETCH(QPoint, delta);
    QFETCH(QSize, grown);
    chatForm chat("peer", "p");
    chat.move(200, 200);
    chat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    const QSize designed = chat.size();
    QCOMPARE(designed, QSize(770, 570));
    QWidget *rows = chat.findChild<QWidget *>("listWidget");
    QWidget *input = chat.findChild<QWidget *>("textEdit");
    const QSize rowsBefore = rows->size();
    const int inputBefore = input->height();
    EdgeGrip *grip = gripOf(&chat, Qt::Edges(edges));
    QVERIFY(grip != nullptr && grip->isVisible());
    const QPoint middle = grip->mapTo(&chat, QPoint(grip->width() / 2, grip->height() / 2));
    QCOMPARE(chat.childAt(middle), grip);

    drag(grip, delta);
    QCOMPARE(chat.size(), designed + grown);
    // The content follows; the grips keep to the new edges.
    QCOMPARE(chat.findChild<QWidget *>("char_main_form")->size(), chat.size() - QSize(5, 3));
    // The room goes to the rows; the input box keeps its height.
    QCOMPARE(rows->size(), rowsBefore + grown);
    QCOMPARE(input->height(), inputBefore);
    EdgeGrip *corner = gripOf(&chat, Qt::BottomEdge | Qt::RightEdge);
    QCOMPARE(corner->geometry().bottomRight(), chat.rect().bottomRight());
}

// A size given before the window shows (a kept one) is laid out the same way.
void TestWindowControls::sizeGivenBeforeShowing()
{
    chatForm designed("peer", "p");
    designed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&designed));
    chatForm chat("peer", "p");
    chat.resize(1100, 700);
    chat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    QCOMPARE(chat.findChild<QWidget *>("listWidget")->height(),
             designed.findChild<QWidget *>("listWidget")->height() + 130);
    QCOMPARE(chat.findChild<QWidget *>("textEdit")->height(), designed.findChild<QWidget *>("textEdit")->height());
}

void TestWindowControls::rowsWrapAnewAtTheNewWidth()
{
    chatForm chat("peer", "p");
    chat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QString("word%1 ").arg(i);
    chat.ReceivedMessage(text);
    const int row = chat.rows()->rowCount() - 1;
    auto *list = chat.findChild<QListView *>("listWidget");
    const QModelIndex index = chat.rows()->index(row);
    const QSize before = chat.rowSize(row);
    QCOMPARE(list->visualRect(index).height(), before.height());

    drag(gripOf(&chat, Qt::RightEdge), QPoint(600, 0));
    const QSize after = chat.rowSize(row);
    QCOMPARE(after.width(), chat.width());
    // Wider bubbles, fewer lines: the row the list lays out is lower.
    QVERIFY2(after.height() < before.height(), qPrintable(QString("%1 -> %2").arg(before.height()).arg(after.height())));
    QCOMPARE(list->visualRect(index).height(), after.height());
}

void TestWindowControls::titleDoubleClickMaximisesAndRestores()
{
    chatForm chat("peer", "p");
    chat.move(150, 120);
    chat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    const QRect normal = chat.geometry();
    QWidget *title = chat.findChild<QWidget *>("label_title");

    QTest::mouseDClick(title, Qt::LeftButton);
    QTRY_VERIFY(chat.isMaximized());
    QTRY_COMPARE(chat.size(), chat.screen()->availableGeometry().size());
    QCOMPARE(chat.findChild<QWidget *>("char_main_form")->size(), chat.size() - QSize(5, 3));
    // A maximised window has no edges to grab.
    QVERIFY(!gripOf(&chat, Qt::RightEdge)->isVisible());

    QTest::mouseDClick(title, Qt::LeftButton);
    QTRY_VERIFY(!chat.isMaximized());
    QTRY_COMPARE(chat.geometry(), normal);
    QVERIFY(gripOf(&chat, Qt::RightEdge)->isVisible());

    // Below the title strip a double click does not maximise.
    QTest::mouseDClick(chat.findChild<QWidget *>("chat_tools"), Qt::LeftButton);
    QVERIFY(!chat.isMaximized());
}

void TestWindowControls::minimiseButtonMinimisesTheChatWindow()
{
    chatForm chat("peer", "p");
    chat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    auto *minimise = chat.findChild<QPushButton *>("pushButton_min");
    auto *close = chat.findChild<QPushButton *>("pushButton_close");
    QVERIFY(minimise != nullptr && minimise->isVisible());
    // Beside the close button, as large.
    QCOMPARE(minimise->size(), close->size());
    QCOMPARE(minimise->geometry().right() + 1, close->geometry().left());
    QTest::mouseClick(minimise, Qt::LeftButton);
    QTRY_VERIFY(chat.isMinimized());
}

void TestWindowControls::mainFormAndTheTray_data()
{
    QTest::addColumn<bool>("hasTray");
    QTest::newRow("with a tray") << true;
    QTest::newRow("without a tray") << false;
}

void TestWindowControls::mainFormAndTheTray()
{
    QFETCH(bool, hasTray);
    SystemTray::setDesktopHasTray(hasTray ? 1 : 0);
    MainForm form(3);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    SystemTray *tray = form.tray();
    QCOMPARE(tray->available(), hasTray);
    // The icon is there from the start, before any notification.
    QCOMPARE(tray->icon() != nullptr && tray->icon()->isVisible(), hasTray);
    auto *minimise = form.findChild<QPushButton *>("pushButton_min");
    QCOMPARE(minimise->isVisible(), hasTray);
    if (!hasTray)
        return;
    QCOMPARE(minimise->size(), form.findChild<QPushButton *>("pushButton_close")->size());

    // Into the tray and back by a click on the icon.
    QTest::mouseClick(minimise, Qt::LeftButton);
    QVERIFY(!form.isVisible());
    emit tray->icon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(form.isVisible());
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Minimised by the window manager: the icon brings it back too.
    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());
    emit tray->icon()->activated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(!form.isMinimized());
    // The right button opens the menu instead.
    form.hide();
    emit tray->icon()->activated(QSystemTrayIcon::Context);
    QVERIFY(!form.isVisible());

    QCOMPARE(tray->icon()->contextMenu(), tray->menu());
    clickMenuEntry(tray->menu(), "显示");
    QVERIFY(form.isVisible());
    // "退出" ends the program as × does: the form closes with its chat windows.
    form.contactList()->addCollapse(1, "u", "n");
    form.contactList()->readMessage(WS_MESSAGE{1, "n", "u", "hi"});
    QMetaObject::invokeMethod(form.contactList(), "onTalkWindowItemClicked", Q_ARG(QString, "u"));
    clickMenuEntry(tray->menu(), "退出");
    QVERIFY(!form.isVisible());
    QVERIFY(!form.contactList()->user("u")->window->isVisible());
}

// Runs the program's event loop: only the main form's × ends it, also while
// the form waits in the tray and the last chat window closes.
void TestWindowControls::closingTheLastChatWindowKeepsAFormInTheTray()
{
    SystemTray::setDesktopHasTray(1);
    MainForm form(3);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.contactList()->addCollapse(1, "u", "n");
    QMetaObject::invokeMethod(form.contactList(), "onTalkWindowItemClicked", Q_ARG(QString, "u"));
    chatForm *chat = form.contactList()->user("u")->window;
    QVERIFY(QTest::qWaitForWindowExposed(chat));
    QTest::mouseClick(form.findChild<QPushButton *>("pushButton_min"), Qt::LeftButton);
    QVERIFY(!form.isVisible());

    QStringList steps;
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(chat->findChild<QPushButton *>("pushButton_close"), Qt::LeftButton);
        steps << "chat closed";
        // Still running when this comes.
        QTimer::singleShot(0, [&] {
            steps << "still running";
            form.showFromTray();
            QTest::mouseClick(form.findChild<QPushButton *>("pushButton_close"), Qt::LeftButton);
        });
    });
    // Only when the program would never end.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [&] {
        steps << "never ended";
        QCoreApplication::quit();
    });
    guard.start(20000);
    QApplication::exec();
    QCOMPARE(steps, (QStringList{"chat closed", "still running"}));
    QVERIFY(!chat->isVisible());
}

QTEST_MAIN(TestWindowControls)
#include "tst_windowcontrols.moc"
