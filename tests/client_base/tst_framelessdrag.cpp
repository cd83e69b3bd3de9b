// Dragging frameless windows and dialogs by their drag area.
#include <memory>

#include <QMouseEvent>
#include <QScreen>
#include <QtTest>

#include "framelessdrag.h"
#include "moveableframelessdialgo.h"
#include "moveableframelesswindow.h"

namespace {
// The drag widget sits away from the origin: only its size counts.
const QRect kDragGeometry(30, 40, 100, 30);

// Gives a frameless window or dialog a child drag area at kDragGeometry, returns it from
// getDragnWidget, and makes isPointInDragnWidget and drag callable from the tests.
template<typename Base>
class Draggable : public Base
{
public:
    explicit Draggable(QWidget *parent = nullptr)
        : Base(parent), m_dragArea(new QWidget(this))
    {
        // 300 × 200 leaves the drag area, 30..129 by 40..69, wholly inside the window.
        this->resize(300, 200);
        m_dragArea->setGeometry(kDragGeometry);
    }
    using Base::isPointInDragnWidget;
    using Base::drag;

protected:
    // The base class asks for its drag area through this override.
    QWidget *getDragnWidget() override { return m_dragArea; }

private:
    // Owned by the window through its Qt parent.
    QWidget *m_dragArea;
};

using DragWindow = Draggable<MoveableFramelessWindow>;
using DragDialog = Draggable<MoveableFramelessDialgo>;

// Counts presses that travel on from the child.
class Parent : public QWidget
{
public:
    // Presses that reached this parent because the child left them unaccepted.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        ++presses;
        // Accepted so the press ends here and goes no further.
        e->accept();
    }
};

// A pointer in desktop coordinates; events carry its position in the
// window's current coordinates, as a real pointer's would.
struct Pointer
{
    QWidget *window;
    QPoint global;

    bool send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // Recomputed for every event because the window moves during a drag: window at (500, 300)
        // and pointer at (510, 310) give (10, 10).
        const QPointF pos(global - window->pos());
        QMouseEvent e(type, pos, pos, global, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &e);
        // True only if the receiving widget accepted the event.
        return e.isAccepted();
    }
};

// Builds a DragDialog when dialog is true and a DragWindow otherwise.
std::unique_ptr<QWidget> draggable(bool dialog)
{
    if (dialog)
        return std::make_unique<DragDialog>();
    return std::make_unique<DragWindow>();
}

// "L" gives the left button, "R" the right, "LR" both and "-" none.
Qt::MouseButtons buttonsOf(const QString &name)
{
    Qt::MouseButtons b;
    if (name.contains('L'))
        b |= Qt::LeftButton;
    if (name.contains('R'))
        b |= Qt::RightButton;
    return b;
}
} // namespace

class TstFramelessDrag : public QObject
{
    Q_OBJECT
private slots:
    void framelessAndTranslucent();
    void dragArea_data();
    void dragArea();
    void drag_data();
    void drag();
    void pressReachesParent_data();
    void pressReachesParent();
    void titleStripStaysOnArea_data();
    void titleStripStaysOnArea();
    void dragStopsAtScreenEdges_data();
    void dragStopsAtScreenEdges();
};

// Both kinds start frameless, with a translucent background and no drag under way.
void TstFramelessDrag::framelessAndTranslucent()
{
    DragWindow window;
    DragDialog dialog;
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!window.drag().pressed());
    QVERIFY(!dialog.drag().pressed());
}

// Points are in the drag widget's own coordinates: inside means 0 ≤ x < 100 and 0 ≤ y < 30.
void TstFramelessDrag::dragArea_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("inside");
    QTest::newRow("origin") << QPoint(0, 0) << true;
    QTest::newRow("last column") << QPoint(99, 10) << true;
    QTest::newRow("width") << QPoint(100, 10) << false;
    QTest::newRow("last row") << QPoint(10, 29) << true;
    QTest::newRow("height") << QPoint(10, 30) << false;
    QTest::newRow("far corner") << QPoint(99, 29) << true;
    QTest::newRow("left of origin") << QPoint(-1, 10) << false;
    QTest::newRow("above origin") << QPoint(10, -1) << false;
    // (120, 55) is where the drag widget sits in the window, yet it falls outside the widget's own
    // 100 × 30 rect.
    QTest::newRow("over the widget's real place") << QPoint(120, 55) << false;
}

void TstFramelessDrag::dragArea()
{
    QFETCH(QPoint, point);
    QFETCH(bool, inside);
    // A separate widget of the drag area's size shows that only the widget passed in, and only its
    // size, decides.
    QWidget area;
    area.resize(kDragGeometry.size());
    DragWindow window;
    DragDialog dialog;
    QCOMPARE(window.isPointInDragnWidget(&area, point), inside);
    QCOMPARE(dialog.isPointInDragnWidget(&area, point), inside);
}

void TstFramelessDrag::drag_data()
{
    // steps: "press B x y", "move B x y", "release B x y" with B one of L, R,
    // LR, - (none); x y are the pointer's offset from where the window began.
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QPoint>("moved");   // the window's travel
    QTest::addColumn<bool>("pressed");   // dragging at the end

    // Travel is the pointer's from its press: "press L 10 10" to "move L -40 2" moves by (-50,
    // -8). A right press arms a drag but only a left-only move shifts the window, so press R at
    // (10, 10) then move L to (15, 12) moves by (5, 2).
    const struct { const char *name; const char *steps; QPoint moved; bool pressed; } cases[] = {
        {"drag by the last column", "press L 99 5;move L 109 25", QPoint(10, 20), true},
        {"press at width", "press L 100 5;move L 110 25", QPoint(0, 0), false},
        {"press on the drag widget's real place", "press L 120 55;move L 140 75", QPoint(0, 0), false},
        {"moves by the pointer's travel", "press L 10 10;move L 25 7;move L 5 30;move L -40 2", QPoint(-50, -8), true},
        {"right button arms, cannot move", "press R 10 10;move R 30 30", QPoint(0, 0), true},
        {"left and right together", "press L 10 10;move LR 30 30", QPoint(0, 0), true},
        {"right press, then left alone moves", "press R 10 10;move L 15 12", QPoint(5, 2), true},
        {"release stops", "press L 10 10;move L 20 10;release L 20 10;move L 60 60", QPoint(10, 0), false},
        {"right release stops", "press L 10 10;release R 10 10;move L 30 30", QPoint(0, 0), false},
        {"move without press", "move L 30 30", QPoint(0, 0), false},
        {"press outside keeps idle", "press L 10 10;release L 10 10;press L 200 100;move L 220 100", QPoint(0, 0), false},
    };
    // Each case runs for both the window and the dialog.
    for (bool dialog : {false, true})
        for (const auto &c : cases)
            QTest::addRow("%s %s", dialog ? "dialog" : "window", c.name) << dialog << QString(c.steps) << c.moved << c.pressed;
}

void TstFramelessDrag::drag()
{
    QFETCH(bool, dialog);
    QFETCH(QString, steps);
    QFETCH(QPoint, moved);
    QFETCH(bool, pressed);

    std::unique_ptr<QWidget> window = draggable(dialog);
    // A fixed start so each step's offset turns into a desktop position.
    const QPoint start(500, 300);
    window->move(start);

    Pointer pointer{window.get(), start};
    for (const QString &step : steps.split(';')) {
        const QStringList f = step.split(' ');
        // Offsets count from where the window began, not from where it now is.
        pointer.global = start + QPoint(f[2].toInt(), f[3].toInt());
        const Qt::MouseButtons held = buttonsOf(f[1]);
        if (f[0] == "press") {
            // A press must stay unaccepted so it can travel on to a parent.
            QVERIFY2(!pointer.send(QEvent::MouseButtonPress, Qt::MouseButton(int(held)), held), "press accepted");
        } else if (f[0] == "move") {
            // A move names no button, only the buttons held.
            pointer.send(QEvent::MouseMove, Qt::NoButton, held);
        } else {
            // A release names the button let go, with nothing held afterwards.
            pointer.send(QEvent::MouseButtonRelease, Qt::MouseButton(int(held)), Qt::NoButton);
        }
    }
    QCOMPARE(window->pos() - start, moved);
    // drag() is reached through the Draggable type, so the widget is cast back to its kind.
    const bool dragging = dialog ? static_cast<DragDialog *>(window.get())->drag().pressed()
                                 : static_cast<DragWindow *>(window.get())->drag().pressed();
    QCOMPARE(dragging, pressed);
}

void TstFramelessDrag::pressReachesParent_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("window, inside the drag area") << false << QPoint(10, 10);
    QTest::newRow("window, outside") << false << QPoint(200, 150);
    QTest::newRow("dialog, inside the drag area") << true << QPoint(10, 10);
    QTest::newRow("dialog, outside") << true << QPoint(200, 150);
}

// The window or dialog is a child placed at the parent's origin; a press inside or outside its
// drag area must reach the parent exactly once.
void TstFramelessDrag::pressReachesParent()
{
    QFETCH(bool, dialog);
    QFETCH(QPoint, at);
    Parent parent;
    parent.resize(400, 300);
    QWidget *child = dialog ? static_cast<QWidget *>(new DragDialog(&parent))
                            : static_cast<QWidget *>(new DragWindow(&parent));
    child->move(0, 0);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(child, &press);
    QCOMPARE(parent.presses, 1);
}

void TstFramelessDrag::titleStripStaysOnArea_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("wanted");
    QTest::addColumn<QPoint>("placed");
    // For 770 × 570 on 1920 × 1080, x stays within -670 (770 - 100 off the left) and 1820 (1920 -
    // 100); y stays within 0 and 1035 (1080 - 45).
    const QRect desk(0, 0, 1920, 1080);
    const QSize chat(770, 570);
    QTest::newRow("inside") << desk << chat << QPoint(100, 100) << QPoint(100, 100);
    QTest::newRow("strip's last 100 px at the left edge") << desk << chat << QPoint(-670, 100) << QPoint(-670, 100);
    QTest::newRow("far left") << desk << chat << QPoint(-5000, 100) << QPoint(-670, 100);
    QTest::newRow("far right") << desk << chat << QPoint(5000, 100) << QPoint(1820, 100);
    QTest::newRow("above the top") << desk << chat << QPoint(100, -1) << QPoint(100, 0);
    QTest::newRow("strip just above the bottom") << desk << chat << QPoint(100, 1035) << QPoint(100, 1035);
    QTest::newRow("below the bottom") << desk << chat << QPoint(100, 5000) << QPoint(100, 1035);
    QTest::newRow("far up left") << desk << chat << QPoint(-5000, -5000) << QPoint(-670, 0);
    // On the second screen the left bound is 1920 - 670 = 1250, so a wanted x of 1000 becomes
    // 1250.
    QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << chat << QPoint(1000, 500) << QPoint(1250, 500);
    // A panel pushes the area's top to 30, so y cannot go above it.
    QTest::newRow("panel along the top") << QRect(0, 30, 1920, 1050) << chat << QPoint(10, 5) << QPoint(10, 30);
    // At 60 × 30 the whole window counts as the strip: x stays within 0 and 1860, y within 0 and
    // 1080 - 30 = 1050, giving (0, 1050).
    QTest::newRow("window narrower than the strip share")
        << desk << QSize(60, 30) << QPoint(-500, 5000) << QPoint(0, 1050);
}

void TstFramelessDrag::titleStripStaysOnArea()
{
    QFETCH(QRect, area);
    QFETCH(QSize, size);
    QFETCH(QPoint, wanted);
    QFETCH(QPoint, placed);
    // Checked on its own, without any widget or screen.
    QCOMPARE(FramelessDrag::keepTitleOnScreen(wanted, size, area), placed);
}

// Dragged far beyond an edge of the screen, the window stops where its title
// strip is still there to grab.
void TstFramelessDrag::dragStopsAtScreenEdges_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QPoint>("travel");
    QTest::addColumn<QString>("stops");  // which edges hold the window: l, r, t, b
    // The same four drags for the window and the dialog.
    for (bool dialog : {false, true}) {
        const char *kind = dialog ? "dialog" : "window";
        QTest::addRow("%s far left", kind) << dialog << QPoint(-4000, 20) << "l";
        QTest::addRow("%s far right", kind) << dialog << QPoint(4000, 20) << "r";
        QTest::addRow("%s above", kind) << dialog << QPoint(20, -4000) << "t";
        // Diagonal travel past the lower right corner stops at both edges.
        QTest::addRow("%s below, right", kind) << dialog << QPoint(4000, 4000) << "rb";
    }
}

// Uses the real screen's available area, starting 50 px inside its top left corner.
void TstFramelessDrag::dragStopsAtScreenEdges()
{
    QFETCH(bool, dialog);
    QFETCH(QPoint, travel);
    QFETCH(QString, stops);
    std::unique_ptr<QWidget> window = draggable(dialog);
    const QRect area = window->screen()->availableGeometry();
    const QPoint start = area.topLeft() + QPoint(50, 50);
    window->move(start);
    // (10, 10) lies within the drag area's 100 × 30 size, so the press arms a drag.
    Pointer pointer{window.get(), start + QPoint(10, 10)};
    pointer.send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    // In steps, as a real pointer travels.
    for (int step = 1; step <= 4; ++step) {
        // Each step adds a quarter of the travel: with (-4000, 20), step 1 puts the pointer 1000
        // px left and 5 px down from where it was pressed.
        pointer.global = start + QPoint(10, 10) + travel * step / 4;
        pointer.send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    }
    // What stays on the screen at an edge: 100 px of the width, the whole
    // 45 px strip; away from the edges the window went the whole way.
    const QRect at = window->geometry();
    // QRect's right() is left + width - 1, hence the +1 when measuring the part left on the
    // screen.
    if (stops.contains('l'))
        QCOMPARE(at.right() + 1 - area.left(), 100);
    else if (stops.contains('r'))
        QCOMPARE(area.right() + 1 - at.left(), 100);
    else
        QCOMPARE(at.left(), start.x() + travel.x());
    if (stops.contains('t'))
        QCOMPARE(at.top(), area.top());
    else if (stops.contains('b'))
        QCOMPARE(area.bottom() + 1 - at.top(), 45);
    else
        QCOMPARE(at.top(), start.y() + travel.y());
}

QTEST_MAIN(TstFramelessDrag)
#include "tst_framelessdrag.moc"
