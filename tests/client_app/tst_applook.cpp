// The look every window shares at run time: the theme colour reaching windows
// made before and after the choice, title texts readable on any colour, Qt's
// own texts in Chinese, the font fallback and the quiet debug output.
#include <QColorDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextLayout>
#include <QtTest>

#include "chatform.h"
#include "chatwindows.h"
#include "clientlog.h"
#include "collapseview.h"
#include "colorpickform.h"
#include "config.h"
#include "mainform.h"
#include "mivo_client.h"
#include "sharedlook.h"

namespace {
// Found by object name; the helpers below expect every window under test to have one.
QWidget *central(QWidget *window)
{
    return window->findChild<QWidget *>("centralwidget");
}

// The colour a shown window paints at a point of its central widget.
QColor paintedAt(QWidget *window, int y)
{
    QWidget *c = central(window);
    // Renders the widget off-screen and reads the pixel at half its width and row `y`.
    return QColor(c->grab().toImage().pixel(c->width() / 2, y));
}

// The pixel of a button at rest that stands out most from the theme: the
// close button's cross, a tool button's glyph.
QColor crossOf(QWidget *window, const QColor &theme, const char *button = "pushButton_close")
{
    // The button is found by object name, and the close button is the default.
    auto *close = window->findChild<QPushButton *>(button);
    // The test's clicks leave the pointer where the windows overlap.
    close->setAttribute(Qt::WA_UnderMouse, false);
    // Grabbed through the window, so the theme shows behind the button.
    const QImage img = window->grab(QRect(close->mapTo(window, QPoint(0, 0)), close->size())).toImage();
    // The search starts from the theme with `best` at -1, so the first pixel always wins. Distance
    // is the sum of the channel differences: white against rgb(22, 154, 218) gives 233 + 101 + 37
    // = 371.
    QColor furthest = theme;
    int best = -1;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c(img.pixel(x, y));
            const int d = std::abs(c.red() - theme.red()) + std::abs(c.green() - theme.green())
                + std::abs(c.blue() - theme.blue());
            if (d > best) {
                best = d;
                furthest = c;
            }
        }
    }
    return furthest;
}

QColor textColour(QWidget *window, const char *label)
{
    QWidget *w = window->findChild<QLabel *>(label);
    // Polishing applies the style sheets, so the palette shows the title colour even before the
    // window is shown.
    w->ensurePolished();
    return w->palette().color(QPalette::WindowText);
}

void chooseInPicker(const QString &colour)
{
    // Emits the picker's signal directly, as a choice in the picker would, without opening any
    // dialog.
    emit Singleton<ColorPickForm>::getInstance()->themColorChanged(colour);
}
} // namespace

class TestAppLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void themeReachesWindows_data();
    void themeReachesWindows();
    void titlesReadableOnTheTheme_data();
    void titlesReadableOnTheTheme();
    void themeColourStrings_data();
    void themeColourStrings();
    void colourDialogStartsAtTheTheme();
    void qtTextsInChinese();
    void emojiFallBackToColourFont();
    void debugLinesOffUnlessEnabled();
};

void TestAppLook::initTestCase()
{
    // Nothing here keeps settings; still never near the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // A separate organisation name keeps any settings apart from the real application's.
    QCoreApplication::setOrganizationName("MIVO-test");
    SharedLook::setUp();
}

void TestAppLook::cleanup()
{
    // Deletes every chat window, hidden ones included, such as those created by an incoming
    // message.
    for (chatForm *w : chatWindows())
        delete w;
    setObj(nullptr);
    Singleton<ColorPickForm>::getInstance()->hide();
    // Restores the default theme, so each data row starts from the same colour.
    chooseInPicker(SharedLook::defaultThemeColor());
}

void TestAppLook::themeReachesWindows_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("chosenFirst");
    QTest::newRow("preset, windows made later") << "rgb(218, 67, 78)" << true;
    QTest::newRow("preset, windows already there") << "rgb(218, 67, 78)" << false;
    QTest::newRow("from the dialog, windows made later") << "rgb(12,34,56)" << true;
    QTest::newRow("light, windows made later") << "rgb(240, 188, 89)" << true;
    QTest::newRow("light, windows already there") << "rgb(240, 188, 89)" << false;
}

void TestAppLook::themeReachesWindows()
{
    QFETCH(QString, colour);
    QFETCH(bool, chosenFirst);
    if (chosenFirst)
        chooseInPicker(colour);

    MainForm form(3);
    // A message for a user whose window is not open makes a hidden window.
    form.contactList()->addCollapse(1, "u", "n");
    form.contactList()->readMessage(WS_MESSAGE{1, "n", "u", "hi"});
    chatForm *waiting = form.contactList()->user("u")->window;
    QVERIFY(waiting != nullptr);
    chatForm direct("direct", "d");

    // Clicking the skin button shows the picker before the choice is made.
    if (!chosenFirst) {
        QTest::mouseClick(form.findChild<QPushButton *>("pushButton_skin"), Qt::LeftButton);
        chooseInPicker(colour);
    }

    const QColor expected = SharedLook::parseColor(colour);
    const QString sheet = SharedLook::themeRule("centralwidget", colour);
    // The style sheet text is compared before the windows are shown; the painted pixels are
    // compared after they are exposed.
    QCOMPARE(central(&form)->styleSheet(), sheet);
    QCOMPARE(central(waiting)->styleSheet(), sheet);
    form.show();
    waiting->show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(QTest::qWaitForWindowExposed(waiting));
    QCOMPARE(paintedAt(&form, 60), expected);
    QCOMPARE(paintedAt(waiting, 20), expected);
    // `direct` is created after the choice only in the rows where the colour is chosen first, and
    // only those rows check it.
    if (chosenFirst) {
        direct.show();
        QVERIFY(QTest::qWaitForWindowExposed(&direct));
        QCOMPARE(paintedAt(&direct, 20), expected);
    }
}

void TestAppLook::titlesReadableOnTheTheme_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("dark");
    QTest::newRow("default blue keeps white") << "rgb(22, 154, 218)" << false;
    QTest::newRow("green preset") << "rgb(49, 166, 107)" << false;
    QTest::newRow("teal preset") << "rgb(0, 130, 154)" << false;
    QTest::newRow("black") << "rgb(0,0,0)" << false;
    QTest::newRow("mid grey, still white") << "rgb(128,128,128)" << false;
    // Together with the mid-grey row, this places the switch to dark titles between 128 and 150.
    QTest::newRow("light grey") << "rgb(150,150,150)" << true;
    QTest::newRow("sea green preset") << "rgb(79, 176, 172)" << true;
    QTest::newRow("pale teal preset") << "rgb(122, 197, 196)" << true;
    QTest::newRow("sky preset") << "rgb(155, 183, 214)" << true;
    QTest::newRow("yellow preset") << "rgb(240, 188, 89)" << true;
    QTest::newRow("white") << "rgb(255,255,255)" << true;
}

void TestAppLook::titlesReadableOnTheTheme()
{
    QFETCH(QString, colour);
    QFETCH(bool, dark);
    const QColor theme = SharedLook::parseColor(colour);
    QCOMPARE(SharedLook::needsDarkTitles(theme), dark);
    // Title rules exist exactly for the themes that need dark titles.
    QCOMPARE(SharedLook::titleRules(colour).isEmpty(), !dark);

    chatForm chat("peer", "p");
    MainForm form(3);
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    // The chat window gets the colour by a direct call, while the main form and the picker get it
    // through the picker's signal.
    chat.onThemeColorChange(colour);
    QTest::mouseClick(form.findChild<QPushButton *>("pushButton_skin"), Qt::LeftButton);
    chooseInPicker(colour);
    chat.show();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(QTest::qWaitForWindowExposed(picker));

    const QList<QPair<QWidget *, const char *>> titles{
        {&chat, "label_title"}, {&form, "label_logo_name"}, {&form, "label_nick"}, {picker, "label"}};
    for (const auto &title : titles) {
        const QColor text = textColour(title.first, title.second);
        // Each title needs a contrast of at least 3.0 against the theme, and it is plain white
        // exactly when the theme is not light.
        QVERIFY2(SharedLook::contrastRatio(text, theme) >= 3.0, title.second);
        QCOMPARE(text == QColor(Qt::white), !dark);
    }
    const QList<QPair<QWidget *, const char *>> marks{
        {&chat, "pushButton_close"}, {&form, "pushButton_close"}, {picker, "pushButton_close"},
        // The tool glyphs, the shirt that opens this picker among them.
        {&form, "pushButton_zone"}, {&form, "pushButton_mail"}, {&form, "pushButton_skin"},
        {&form, "pushButton_talk"}};
    for (const auto &mark : marks) {
        const QColor cross = crossOf(mark.first, theme, mark.second);
        const QByteArray what = QByteArray(mark.second) + " " + cross.name().toLatin1();
        // Dark themes need a light mark with gray above 200, and light themes need a dark mark
        // with gray below 100.
        if (dark)
            QVERIFY2(qGray(cross.rgb()) < 100, what);
        else
            QVERIFY2(qGray(cross.rgb()) > 200, what);
    }
}

void TestAppLook::themeColourStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");  // invalid: not a theme colour
    QTest::newRow("preset form") << "rgb(22, 154, 218)" << QColor(22, 154, 218);
    QTest::newRow("dialog form") << "rgb(255,0,0)" << QColor(255, 0, 0);
    QTest::newRow("bounds") << "rgb(0, 255, 0)" << QColor(0, 255, 0);
    QTest::newRow("a name") << "red" << QColor();
    QTest::newRow("empty") << "" << QColor();
    QTest::newRow("over 255") << "rgb(256, 0, 0)" << QColor();
    QTest::newRow("negative") << "rgb(-1, 0, 0)" << QColor();
    QTest::newRow("two parts") << "rgb(1, 2)" << QColor();
    QTest::newRow("with alpha") << "rgba(1, 2, 3, 4)" << QColor();
    QTest::newRow("hex") << "#ffffff" << QColor();
    QTest::newRow("more rules after it") << "rgb(1, 2, 3);} QWidget{color:red" << QColor();
    QTest::newRow("leading blank") << " rgb(1,2,3)" << QColor();
}

void TestAppLook::themeColourStrings()
{
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    QCOMPARE(SharedLook::parseColor(text), colour);
    // Only a real colour becomes the theme; anything else leaves it as it was.
    Config *config = Singleton<Config>::getInstance();
    // A known value is set first, so a rejected text can be seen to leave it unchanged.
    config->setThemeColor("rgb(1, 2, 3)");
    config->setThemeColor(text);
    QCOMPARE(config->themeColor(), colour.isValid() ? text : QString("rgb(1, 2, 3)"));
}

void TestAppLook::colourDialogStartsAtTheTheme()
{
    chooseInPicker("rgb(7, 128, 255)");
    QColor shown;
    QTimer driver;
    // The click below blocks in the dialog's own event loop, which still fires this timer. Every
    // 20 ms it looks for the modal colour dialog, records its colour and rejects it.
    connect(&driver, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget())) {
            shown = dialog->currentColor();
            dialog->reject();
        }
    });
    driver.start(20);
    // After 15 s, any modal still open is closed, so a failing run ends instead of hanging.
    QTimer::singleShot(15000, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    Singleton<ColorPickForm>::getInstance()->findChild<QPushButton *>("color_panle_pushButton")->click();
    QCOMPARE(shown, QColor(7, 128, 255));
}

void TestAppLook::qtTextsInChinese()
{
    // With Qt's own translations installed, the standard buttons below show Chinese texts.
    QVERIFY(SharedLook::installTranslations());
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("取消"));
}

void TestAppLook::emojiFallBackToColourFont()
{
    // The family the bubbles and sheets name; the emoji comes from the colour font.
    QTextLayout layout(QString::fromUtf8("好😀"), QFont("MicrosoftYaHei"));
    // Laying out one line produces the glyph runs, and each run names the font that actually
    // supplied its glyphs.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun &run : layout.glyphRuns())
        families << run.rawFont().familyName();
    QVERIFY2(families.contains("Noto Color Emoji"), qPrintable(families.join(", ")));
}

void TestAppLook::debugLinesOffUnlessEnabled()
{
    // By default debug lines are off and info lines are on; the empty rule set afterwards removes
    // the rule set here.
    QVERIFY(!lcClient().isDebugEnabled());
    QVERIFY(lcClient().isInfoEnabled());
    QLoggingCategory::setFilterRules("mivo.client.debug=true");
    QVERIFY(lcClient().isDebugEnabled());
    QLoggingCategory::setFilterRules(QString());
}

QTEST_MAIN(TestAppLook)
#include "tst_applook.moc"
