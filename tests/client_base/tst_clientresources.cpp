// The compiled picture collection and the shared look.
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

#include "sharedlook.h"

// Qt Test runs each private slot as a test function in declaration order. initTestCase runs once
// before all the others, so SharedLook::setUp() has already run before any font or style check
// below.
class TstClientResources : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { SharedLook::setUp(); }
    void pictureLoads_data();
    void pictureLoads();
    void personPatternCoversOneToEight();
    void spinnerHasEightFrames();
    void closeStripHasFourStates();
    void shadowFrameKeepsItsRim();
    void namedFamiliesResolveToCjkFont_data();
    void namedFamiliesResolveToCjkFont();
    void themeRuleChangesOnlyTheCentralWidget();
};

// Each row pairs a resource path with the exact pixel size the decoded image must have. The path
// also serves as the row name, so a failure names the file directly.
void TstClientResources::pictureLoads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    // A local array keeps the table compact, and the loop below turns each entry into one data
    // row, so adding a picture means adding one line here.
    const struct { const char *path; int w, h; } pictures[] = {
        {":/sys/back.png", 410, 310},
        {":/sys/ziblogo.png", 51, 51},
        {":/sys/titlebar_btn_close.png", 184, 20},
        {":/sys/titlebar_btn.png", 184, 80},
        {":/sys/titlebar_btn_close_dark.png", 184, 20},
        {":/sys/titlebar_btn_min.png", 184, 20},
        {":/sys/titlebar_btn_min_dark.png", 184, 20},
        {":/sys/img/top.png", 428, 181},
        {":/sys/img/keyborad.png", 19, 19},
        {":/sys/img/check.png", 12, 12},
        {":/sys/img/sf.jpg", 371, 371},
        {":/sys/img/Customer Copy.png", 200, 200},
        {":/sys/img/CustomerService.png", 80, 80},
        {":/sys/img/loading4.gif", 16, 16},
        {":/sys/color_panle.png", 40, 40},
        {":/sys/level.png", 64, 13},
        {":/media/wether/media/wether/1.png", 46, 45},
        {":/media/wether/media/wether/2.png", 46, 45},
        {":/media/wether/media/wether/3.png", 46, 45},
        {":/sys/zib_tool_zone.png", 50, 50},
        {":/sys/zib_tool_mail.png", 50, 50},
        {":/sys/zib_tool_skin.png", 50, 50},
        {":/sys/zib_tool_talk.png", 50, 50},
        {":/sys/zib_tool_zone_dark.png", 50, 50},
        {":/sys/zib_tool_mail_dark.png", 50, 50},
        {":/sys/zib_tool_skin_dark.png", 50, 50},
        {":/sys/zib_tool_talk_dark.png", 50, 50},
        {":/sys/zibicon_p_gray.png", 24, 24},
        {":/sys/zibicon_q_gray.png", 24, 24},
        {":/sys/zibicon_t_gray.png", 24, 24},
        {":/sys/zibicon_p_blue.png", 24, 24},
        {":/sys/zibicon_q_blue.png", 24, 24},
        {":/sys/zibicon_t_blue.png", 24, 24},
        {":/sys/search.png", 16, 16},
        {":/sys/arrow_r.png", 12, 12},
        {":/sys/arrow_d.png", 12, 12},
        {":/sys/arrow_r_g.png", 12, 12},
        {":/media/person/media/person/1.jpg", 200, 200},
        {":/media/person/media/person/2.jpg", 200, 200},
        {":/media/person/media/person/3.jpg", 200, 200},
        {":/media/person/media/person/4.jpg", 200, 200},
        {":/media/person/media/person/5.jpg", 200, 200},
        {":/media/person/media/person/6.jpg", 200, 200},
        {":/media/person/media/person/7.jpg", 200, 200},
        {":/media/person/media/person/8.jpg", 201, 200},
        {":/media/qun/media/qun/1.png", 100, 100},
        {":/media/qun/media/qun/2.png", 100, 100},
        {":/media/qun/media/qun/3.png", 100, 100},
        {":/media/qun/media/qun/4.png", 100, 100},
    };
    for (const auto &p : pictures)
        QTest::newRow(p.path) << QString::fromUtf8(p.path) << QSize(p.w, p.h);
}

void TstClientResources::pictureLoads()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // QImageReader is used instead of the QImage constructor so that, when decoding fails,
    // errorString() says why, such as an unknown format or a missing resource.
    QImageReader reader(path);
    const QImage img = reader.read();
    // The null check comes first because a null image has size 0x0; without it a failure would
    // show only a size mismatch and not the reader's error.
    QVERIFY2(!img.isNull(), qPrintable(path + ": " + reader.errorString()));
    QCOMPARE(img.size(), size);
}

void TstClientResources::personPatternCoversOneToEight()
{
    // Walking 0 through 9 checks both edges of the numbered set: 0 and 9 must be absent while 1
    // through 8 decode. For n = 9 the image is null and the comparison reads false == false.
    for (int n = 0; n <= 9; ++n) {
        // The QImage constructor simply yields a null image for a missing path, which is all this
        // presence check needs.
        const QImage img(QStringLiteral(":/media/person/media/person/%1.jpg").arg(n));
        QCOMPARE(!img.isNull(), n >= 1 && n <= 8);
    }
    // The blank is part of the name.
    QVERIFY(QImage(":/sys/img/CustomerCopy.png").isNull());
}

void TstClientResources::spinnerHasEightFrames()
{
    // QMovie reads the whole animation, so frameCount() and jumpToFrame() work without playing it
    // in an event loop.
    QMovie movie(":/sys/img/loading4.gif");
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), 8);
    QImageReader reader(":/sys/img/loading4.gif");
    QVERIFY(reader.supportsAnimation());
    // QImageReader reports a loop count of -1 for an animation that repeats endlessly.
    QCOMPARE(reader.loopCount(), -1); // loops forever
    // Every frame differs from the one before it.
    QImage previous;
    // previous starts as a null image, so any decoded first frame differs from it and passes the
    // check.
    for (int i = 0; i < 8; ++i) {
        // jumpToFrame returns false when the frame cannot be reached, so a file with fewer frames
        // fails here before any pixels are compared.
        QVERIFY(movie.jumpToFrame(i));
        const QImage frame = movie.currentImage();
        QCOMPARE(frame.size(), QSize(16, 16));
        QVERIFY(frame != previous);
        previous = frame;
    }
}

void TstClientResources::closeStripHasFourStates()
{
    // Converting to ARGB32 makes pixelColor return unpremultiplied alpha whatever format the file
    // was stored in, so the alpha thresholds below compare like with like.
    const QImage strip = QImage(":/sys/titlebar_btn_close.png").convertToFormat(QImage::Format_ARGB32);
    // Corners of the four cells: transparent, red-orange, darker red, transparent.
    const QColor hover = strip.pixelColor(46 + 1, 1), pressed = strip.pixelColor(92 + 1, 1);
    QCOMPARE(strip.pixelColor(1, 1).alpha(), 0);
    // Cell 3 starts at x = 138, so x = 139 is its corner, which must be transparent like cell 0's.
    QCOMPARE(strip.pixelColor(138 + 1, 1).alpha(), 0);
    QCOMPARE(hover.alpha(), 255);
    QVERIFY(hover.red() > 200 && hover.green() < 120);
    QVERIFY(pressed.red() < hover.red() && pressed.red() > 120);
    // Each cell carries a white cross at its centre.
    for (int i = 0; i < 4; ++i) {
        // x = i * 46 + 23 is the horizontal centre of cell i and y = 10 the middle row of the
        // 20-pixel strip; for example, cell 2 is sampled at (115, 10).
        const QColor c = strip.pixelColor(i * 46 + 23, 10);
        QVERIFY2(c.red() > 200 && c.green() > 200 && c.blue() > 200, qPrintable(QString::number(i)));
    }
}

void TstClientResources::shadowFrameKeepsItsRim()
{
    // The ARGB32 conversion gives a predictable alpha channel for the comparisons below.
    const QImage back = QImage(":/sys/back.png").convertToFormat(QImage::Format_ARGB32);
    QVERIFY(back.hasAlphaChannel());
    // Every sample lies on this one horizontal line, reading the left rim, the interior and the
    // right rim.
    const int midY = back.height() / 2;
    // Darkest at the inner edge of the rim, faint outside it and inside.
    const int outer = back.pixelColor(0, midY).alpha();
    // x = 4 is taken as the inner edge of the left rim. The last check mirrors it at width - 5,
    // which is x = 405 for the 410-pixel image.
    const int inner = back.pixelColor(4, midY).alpha();
    const int field = back.pixelColor(back.width() / 2, midY).alpha();
    QVERIFY(outer < inner);
    QVERIFY(field < inner);
    // The interior must stay partly transparent, with some alpha but less than 64 out of 255.
    QVERIFY(field > 0 && field < 64);
    // Equality with the left-side sample requires the rim to be symmetric from left to right.
    QCOMPARE(back.pixelColor(back.width() - 5, midY).alpha(), inner);
}

void TstClientResources::namedFamiliesResolveToCjkFont_data()
{
    // Two spellings of one family name; both rows must resolve to the same installed font.
    QTest::addColumn<QString>("family");
    QTest::newRow("chinese name") << QStringLiteral("微软雅黑");
    QTest::newRow("latin name") << QStringLiteral("MicrosoftYaHei");
}

void TstClientResources::namedFamiliesResolveToCjkFont()
{
    QFETCH(QString, family);
    // An empty cjkFamily() is taken to mean that no suitable font is present, so the rows are
    // skipped instead of failed.
    if (SharedLook::cjkFamily().isEmpty())
        QSKIP("no CJK font installed");
    // QFontInfo reports the family actually matched after font substitution, so this checks the
    // name mapping and not just the requested string.
    QCOMPARE(QFontInfo(QFont(family)).family(), SharedLook::cjkFamily());
    // And it can show the texts the forms use.
    QVERIFY(QFontMetrics(QFont(family)).inFontUcs4(QChar(0x5728).unicode())); // 在
}

void TstClientResources::themeRuleChangesOnlyTheCentralWidget()
{
    // The widgets copy a form's object names (outer frame, central widget, a top bar and a close
    // button inside it) so that the selectors in the frame sheet match them.
    QWidget outer;
    outer.setObjectName("color_main_widget");
    outer.setStyleSheet(SharedLook::frameSheet("color_main"));
    auto *layout = new QVBoxLayout(&outer);
    auto *central = new QWidget;
    central->setObjectName("centralwidget");
    // A plain QWidget paints a style-sheet background only with WA_StyledBackground set; without
    // it there would be no colour to sample.
    central->setAttribute(Qt::WA_StyledBackground);
    layout->addWidget(central);
    auto *top = new QWidget;
    top->setObjectName("color_main_top");
    auto *topLayout = new QVBoxLayout(central);
    topLayout->addWidget(top);
    auto *close = new QPushButton(top);
    close->setObjectName("pushButton_close");
    outer.resize(200, 100);
    // Showing the window polishes the widgets, so the style sheet rules are applied before
    // anything is grabbed or sizeHint is read.
    outer.show();

    // The lambda grabs the widget afresh on each call, so it reflects whichever style sheet is
    // current, sampling two pixels above the bottom edge at the centre.
    auto centreColour = [&] {
        return central->grab().toImage().pixelColor(central->width() / 2, central->height() - 2);
    };
    // This is the colour the frame sheet gives the central widget before any theme rule is
    // applied.
    QCOMPARE(centreColour(), QColor(22, 154, 218));
    // The width is recorded so that the later comparison shows the theme rule left the button's
    // sizing rules untouched.
    const int closeWidth = close->sizeHint().width();
    QCOMPARE(closeWidth, 46);

    // Setting the rule on the central widget scopes it to that widget and its children, while the
    // frame sheet on outer keeps applying to the rest.
    central->setStyleSheet(SharedLook::themeRule("centralwidget", "rgb(255, 0, 0)"));
    QCOMPARE(centreColour(), QColor(255, 0, 0));
    // ensurePolished reapplies the merged style sheets to the button so its size hint and font
    // reflect the new rule before they are read.
    close->ensurePolished();
    QCOMPARE(close->sizeHint().width(), closeWidth);
    QCOMPARE(close->font().pointSize(), 10); // title-bar rule still applies
}

QTEST_MAIN(TstClientResources)
#include "tst_clientresources.moc"
