// The theme colour picker and the single-instance template behind it.
#include <QColorDialog>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "colorpickform.h"
#include "config.h"
#include "singleton.h"

namespace {
// Collects only the direct QPushButton children of the widget named "color_items", in the order
// findChildren reports them. presetButtonsInOrder checks that this list has one button per colour,
// 16 in all.
QList<QPushButton *> presetButtons(ColorPickForm *form)
{
    QWidget *items = form->findChild<QWidget *>("color_items");
    return items->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
}

// Counts its constructions, to show that getInstance builds once.
struct Counted
{
    // Shared by the whole test process and never reset. Because Singleton caches the object, it
    // stays at 1 however often getInstance is called for Counted.
    static int made;
    Counted() { ++made; }
};
int Counted::made = 0;

// Builds another singleton while its own lock is held, as the picker does.
struct Nested
{
    // Holds the Counted pointer obtained while Nested was being built. singletonCreatesOnce
    // compares it with a later direct getInstance call to show that both paths reach one object.
    Counted *inner;
    // This initializer runs inside Singleton<Nested>::getInstance, so the test passes only if
    // getInstance for another type returns while the outer call is still constructing.
    Nested() : inner(Singleton<Counted>::getInstance()) {}
};
} // namespace

// Qt Test runs these slots in declaration order against one picker that lives for the whole
// process. Style sheets, visibility and properties left by one test are therefore what the next
// test starts with.
class TestColorPick : public QObject
{
    Q_OBJECT

private slots:
    void singletonCreatesOnce();
    void presetButtonsInOrder();
    void pressEmitsPreset_data();
    void pressEmitsPreset();
    void buttonWithoutColorEmitsNothing();
    void dialogResult_data();
    void dialogResult();
    void closeKeepsTheInstance();
};

void TestColorPick::singletonCreatesOnce()
{
    // The first call constructs Nested, and that construction creates the single Counted.
    Nested *nested = Singleton<Nested>::getInstance();
    QCOMPARE(Counted::made, 1);
    QCOMPARE(Singleton<Nested>::getInstance(), nested);
    QCOMPARE(Singleton<Counted>::getInstance(), nested->inner);
    QCOMPARE(Counted::made, 1);

    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    QVERIFY(picker != nullptr);
    // With no parent, no other object deletes the picker, so it outlives every test below.
    QVERIFY(picker->parent() == nullptr);
    QCOMPARE(Singleton<ColorPickForm>::getInstance(), picker);
    // The class's own getInstance and the template reach the same object.
    QCOMPARE(ColorPickForm::getInstance(), picker);
    // Config's colour list is expected to have one entry per preset button.
    QCOMPARE(Singleton<Config>::getInstance()->colorList.size(), size_t(16));
    QVERIFY(qobject_cast<ColorPickForm *>(picker) != nullptr);
}

// Checks that layout slots 0 to 15 each hold a 40x40 button with no text and no object name. Each
// button's "color" property and background rule come from colorList at the same index.
void TestColorPick::presetButtonsInOrder()
{
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    const auto &colors = Singleton<Config>::getInstance()->colorList;
    const QList<QPushButton *> buttons = presetButtons(picker);
    QCOMPARE(buttons.size(), 16);
    QCOMPARE(colors.front(), QString("rgb(22, 154, 218)"));
    QCOMPARE(colors.back(), QString("rgb(240, 188, 89)"));

    // The layout is walked instead of relying on findChildren, because layout index is the visual
    // left-to-right order.
    QLayout *row = picker->findChild<QWidget *>("color_items")->layout();
    for (int i = 0; i < 16; ++i) {
        QPushButton *b = qobject_cast<QPushButton *>(row->itemAt(i)->widget());
        QVERIFY(b != nullptr);
        QCOMPARE(b->property("color").toString(), colors[size_t(i)]);
        // For index 0 this expects "background-color:rgb(22, 154, 218);", with a trailing
        // semicolon.
        QCOMPARE(b->styleSheet(), QString("background-color:%1;").arg(colors[size_t(i)]));
        QCOMPARE(b->minimumSize(), QSize(40, 40));
        QCOMPARE(b->maximumSize(), QSize(40, 40));
        QVERIFY(b->text().isEmpty());
        QVERIFY(b->objectName().isEmpty());
    }
    // The rainbow button follows the presets.
    picker->show();
    // Positions are compared only after the window is exposed, when the layout has placed the
    // widgets.
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    auto *panel = picker->findChild<QPushButton *>("color_panle_pushButton");
    // Both points are mapped into the picker's coordinates, so buttons under different parents can
    // be compared by x.
    QVERIFY(panel->mapTo(picker, QPoint()).x() > buttons.last()->mapTo(picker, QPoint()).x());
    QCOMPARE(panel->size(), QSize(40, 40));
    picker->hide();
}

void TestColorPick::pressEmitsPreset_data()
{
    // Each row pairs a preset index with a mouse button, stored as int, and the colour expected.
    // Index 15 is the last preset, so its colour equals colors.back().
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("buttonValue");
    QTest::addColumn<QString>("color");
    QTest::newRow("first, left") << 0 << int(Qt::LeftButton) << "rgb(22, 154, 218)";
    QTest::newRow("third, left") << 2 << int(Qt::LeftButton) << "rgb(49, 166, 107)";
    QTest::newRow("fourth, right") << 3 << int(Qt::RightButton) << "rgb(218, 67, 78)";
    QTest::newRow("last, middle") << 15 << int(Qt::MiddleButton) << "rgb(240, 188, 89)";
}

void TestColorPick::pressEmitsPreset()
{
    QFETCH(int, index);
    QFETCH(int, buttonValue);
    // The data table holds the button as int; it is cast back to Qt::MouseButton here.
    const auto button = Qt::MouseButton(buttonValue);
    QFETCH(QString, color);
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    QPushButton *preset = presetButtons(picker).at(index);
    QSignalSpy spy(picker, &ColorPickForm::themColorChanged);

    // Emitted at the press, before any release; again on the next press.
    QTest::mousePress(preset, button);
    // The count is checked before any release is sent, so this proves the emission happens on
    // press.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), color);
    QTest::mouseRelease(preset, button);
    QCOMPARE(spy.count(), 1);
    // mouseClick sends a press and a release, which adds exactly one emission.
    QTest::mouseClick(preset, button);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), color);

    // The picker restyles only its own central widget, without a semicolon
    // (rules for dark titles may follow on a light colour).
    auto *central = picker->findChild<QWidget *>("centralwidget");
    // startsWith is used because more rules may be appended after the background rule.
    QVERIFY(central->styleSheet().startsWith(QString("#centralwidget{background-color:%1}").arg(color)));
    QVERIFY(picker->styleSheet().contains("#color_main_top QPushButton#pushButton_close"));
}

// Clearing the "color" property shows that a press reads the colour from the button at that
// moment; an empty string leads to no emission.
void TestColorPick::buttonWithoutColorEmitsNothing()
{
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    QPushButton *preset = presetButtons(picker).at(1);
    const QVariant kept = preset->property("color");
    QSignalSpy spy(picker, &ColorPickForm::themColorChanged);
    preset->setProperty("color", QString());
    QTest::mousePress(preset, Qt::LeftButton);
    QTest::mouseRelease(preset, Qt::LeftButton);
    // The old value is restored before the check, because a failing QCOMPARE returns at once and
    // would otherwise leave the shared picker's second preset blank for later tests.
    preset->setProperty("color", kept);
    QCOMPARE(spy.count(), 0);
}

void TestColorPick::dialogResult_data()
{
    QTest::addColumn<QColor>("chosen");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QStringList>("emitted");
    // Unlike the presets, the expected text has no spaces: QColor(7, 128, 255) is expected as
    // "rgb(7,128,255)". The cancelled row expects nothing emitted.
    QTest::newRow("pure red") << QColor(255, 0, 0) << true << QStringList{"rgb(255,0,0)"};
    QTest::newRow("mixed") << QColor(7, 128, 255) << true << QStringList{"rgb(7,128,255)"};
    QTest::newRow("cancelled") << QColor(255, 0, 0) << false << QStringList{};
}

void TestColorPick::dialogResult()
{
    QFETCH(QColor, chosen);
    QFETCH(bool, accept);
    QFETCH(QStringList, emitted);
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    QSignalSpy spy(picker, &ColorPickForm::themColorChanged);

    // The timer keeps firing every 20 ms; this flag makes it answer the dialog only once.
    bool answered = false;
    // The dialog runs its own modal loop inside click(), so the answer has to come from a timer
    // that fires within that loop.
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, [&] {
        // Polling the active modal widget finds the dialog only once click() has opened it; until
        // then the lambda just returns.
        auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || answered)
            return;
        answered = true;
        QVERIFY(dialog->parent() == nullptr);
        dialog->setCurrentColor(chosen);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
    driver.start();
    // After 15 seconds any modal widget is closed, so a dialog that never appears cannot hang the
    // test. In that case answered stays false and the check after click() fails.
    QTimer::singleShot(15000, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    // click() returns only after the dialog's loop has ended, so every emission is already
    // recorded by then.
    picker->findChild<QPushButton *>("color_panle_pushButton")->click();
    QVERIFY(answered);

    QStringList got;
    for (const auto &args : spy)
        got << args.at(0).toString();
    QCOMPARE(got, emitted);
}

// The close button must hide the window while getInstance still returns the same pointer, so
// closing does not destroy the form.
void TestColorPick::closeKeepsTheInstance()
{
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    picker->show();
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    picker->findChild<QPushButton *>("pushButton_close")->click();
    QVERIFY(!picker->isVisible());
    QCOMPARE(Singleton<ColorPickForm>::getInstance(), picker);
}

QTEST_MAIN(TestColorPick)
#include "tst_colorpick.moc"
