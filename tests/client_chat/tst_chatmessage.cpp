// Measuring, laying out and painting one conversation row.
#include <ctime>
#include <functional>

#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QtTest>

#include "bubblemeasure.h"
#include "linewalk.h"
#include "inlineblocks.h"
#include "emojitext.h"
#include "qnchatmessage.h"
#include "timerows.h"
#include "sharedlook.h"
#include "wrappedtext.h"

namespace {
const int kSide = 174;

int truncWidth(const QFont &font, const QString &text)
{
    return int(QFontMetricsF(font).horizontalAdvance(text));
}

QString repeated(const QString &unit, int times)
{
    QString s;
    for (int i = 0; i < times; ++i)
        s += unit;
    return s;
}

const QString kHan = QString::fromUtf8("汉");

QString ucs4(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// An emoticon of the colour emoji font; none of them joins its neighbours.
QString emoticon(int i)
{
    return ucs4(0x1F600 + char32_t(i) % 0x50);
}

// n different CJK characters, so no chunk of it repeats another.
QString cjk(int n, int from = 0)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(0x4E00 + (from + i) % 20000);
    return s;
}

// About `size` characters made of `piece(i)` for i = 0, 1, ...
QString upTo(int size, const std::function<QString(int)> &piece)
{
    QString s;
    for (int i = 0; s.size() < size; ++i)
        s += piece(i);
    return s;
}

// Texts long enough to be measured from shaped pieces, some longer than one
// item Qt shapes at a time (4096 characters).
QList<QPair<const char *, QString>> longTexts()
{
    static const char *const words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing"};
    static const char *const marks[] = {"well-known", "(yes),", "e.g.", "\"quoted\"", "AVATAR", "To/Wa;", "x-ray?",
                                        "L'Tour", "--", "[P.]", "{ok}!", "50%"};
    return {
        {"long line of words", upTo(5000, [](int i) { return QString(words[i % 7]) + ' '; })},
        {"punctuation and hyphens", upTo(3000, [](int i) { return QString(marks[i * 5 % 12]) + ' '; })},
        {"CJK with its punctuation",
         upTo(3000, [](int i) { return cjk(7, i * 7) + QString::fromUtf8(i % 3 ? "，" : "。"); })},
        {"CJK and latin", upTo(3000, [](int i) { return QString::fromUtf8("好的 ok %1 见。Test中文(x)").arg(i); })},
        {"numbers", upTo(3000, [](int i) { return QString("%1 %2.%3 -%4 #%5 ").arg(i * 7919).arg(i).arg(i % 7).arg(i % 97).arg(i); })},
        {"one huge word", QString(5000, QChar('m'))},
        {"one huge kerned word", repeated("AV", 2500)},
        {"words after a huge word", QString(3000, QChar('w')) + " " + upTo(2000, [](int i) { return QString(words[i % 7]) + ' '; })},
        {"many short lines", upTo(4000, [](int i) { return QString(words[i % 7]) + (i % 4 == 3 ? '\n' : ' '); })},
        {"CJK lines", upTo(3000, [](int i) { return QString(QChar(0x4E00 + i * 7 % 20000)) + (i % 50 == 49 ? "\n" : ""); })},
        {"spaces wider than a line", QString(400, QChar(' ')) + "a b\n" + QString(300, QChar(' ')) + "\n" + cjk(2000)},
        // Emoji come from a fallback face that Qt shapes anew each time.
        {"emoji among words and CJK",
         upTo(800, [](int i) { return QString(words[i % 7]) + ' ' + emoticon(i) + kHan + emoticon(i * 3) + emoticon(i * 3) + ' '; })},
        {"emoji lines", upTo(800, [](int i) { return emoticon(i * 7) + (i % 40 == 39 ? "\n" : ""); })},
        {"a run of emoji longer than an item", upTo(4200, emoticon)},
        // Qt's item limit cuts a pair apart: each half is shaped on its own.
        {"an item's end inside a pair", "a" + upTo(4200, emoticon)},
        // The first 0x40 emoticons take no skin tone.
        // Flags, skin tones, joined and tag sequences and keycaps, which the
        // emoji font makes single glyphs (a keycap's parts may come from
        // another font).
        {"emoji sequences", upTo(800, [](int i) {
             const QString sequences[] = {
                 ucs4(0x1F44D) + ucs4(0x1F3FB + char32_t(i) % 5),
                 ucs4(0x1F1E8) + ucs4(0x1F1F3),
                 ucs4(0x1F468) + QChar(0x200D) + ucs4(0x1F469) + QChar(0x200D) + ucs4(0x1F467),
                 ucs4(0x1F3F4) + ucs4(0xE0067) + ucs4(0xE0062) + ucs4(0xE0065) + ucs4(0xE006E) + ucs4(0xE0067)
                     + ucs4(0xE007F),
                 ucs4(0x2764) + QChar(0xFE0F),
                 QString("1") + QChar(0xFE0F) + QChar(0x20E3),
             };
             // A flag right after an emoji is shaped with it: where a line
             // breaks between them, the paragraph is left to Qt.
             return " " + sequences[i % 6] + (i % 3 ? " " : "") + emoticon(i);
         })},
        // Joiners with nothing before them to join: at the start, after a
        // space, and twice.
        {"joiners that join nothing", QChar(0x200D) + upTo(800, [](int i) {
             return emoticon(i) + (i % 4 ? QString(" ") : QString(" ") + QChar(0x200D) + QChar(0xFE0F));
         })},
        {"emoji with modifiers that join none",
         upTo(800, [](int i) { return emoticon(i % 0x40) + ucs4(0x1F3FB + char32_t(i) % 5); })},
    };
}

// Qt's own layout of thousands of colour emoji, the reference, takes about a
// second: such texts are checked at one width in one size.
bool slowInQt(const QString &text)
{
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c.isHighSurrogate(); }) > 1000;
}

bool holdsEmoji(const QString &text)
{
    for (const QString &paragraph : text.split('\n')) {
        if (EmojiText::of(paragraph, QNChatMessage().font()))
            return true;
    }
    return false;
}

// The bounding box of what is not transparent in `image`.
QRect inkOf(const QImage &image)
{
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]))
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}
} // namespace

class TestChatMessage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void measure_data();
    void measure();
    void matchesLineWalk_data();
    void matchesLineWalk();
    void hugeTextsMeasurePositive_data();
    void hugeTextsMeasurePositive();
    void rowShowsEveryLine_data();
    void rowShowsEveryLine();
    void emojiLinesBreak_data();
    void emojiLinesBreak();
    void emojiImagesDrawAsQt_data();
    void emojiImagesDrawAsQt();
    void unendingWalkGetsDrawnHeight_data();
    void unendingWalkGetsDrawnHeight();
    void rectangles_data();
    void rectangles();
    void paintedTextNeverCut_data();
    void paintedTextNeverCut();
    void drawsAsOneLayout_data();
    void drawsAsOneLayout();
    void minimumRowHeight();
    void spinner_data();
    void spinner();
    void clock_data();
    void clock();
    void paints_data();
    void paints();
    void paintsAlikeWhereverDrawn_data();
    void paintsAlikeWhereverDrawn();
};

void TestChatMessage::initTestCase()
{

    qputenv("TZ", "UTC");
    tzset();
    SharedLook::setUp(); // the fonts the program runs with
}

// Long texts, with emoji or without, at any width and font: the row holds
// every line of the text it paints, each line inside the body, the last one
// included.
void TestChatMessage::rowShowsEveryLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("pixelSize"); // 0: the bubble's own font

    auto texts = longTexts();
    QString flags;
    for (int i = 0; i < 600; ++i)
        flags += ucs4(0x1F1E6 + char32_t(i) % 26) + ucs4(0x1F1E6 + char32_t(i * 7) % 26);
    texts << QPair<const char *, QString>("Arabic and tabs", repeated(QString::fromUtf8("مرحبا\tworld "), 300))
          << QPair<const char *, QString>("a wall of flags", flags)
          << QPair<const char *, QString>("emoji among Arabic", repeated(QString::fromUtf8("مرحبا ") + emoticon(3), 30))
          // Too many emoji for Qt to lay out in good time: as blocks, the
          // right-to-left words and controls shaped piece by piece.
          << QPair<const char *, QString>("a flood of emoji among Arabic", repeated(QString::fromUtf8("مرحبا ") + emoticon(3), 300))
          << QPair<const char *, QString>("a flood of emoji and tabs", upTo(3000, [](int i) { return emoticon(i) + (i % 3 ? "" : "\t"); }));
    for (const auto &[name, text] : texts) {
        for (int width : {770, 414}) {
            for (int pixelSize : {0, 31})
                QTest::addRow("%s, %d, %s", name, width, pixelSize ? "31 px" : "own font") << text << width << pixelSize;
        }
    }
}

void TestChatMessage::rowShowsEveryLine()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, pixelSize);

    QNChatMessage bubble;
    if (pixelSize) {
        QFont font = bubble.font();
        font.setPixelSize(pixelSize);
        bubble.setStyleSheet(QString());
        bubble.setFont(font);
    }
    bubble.setFixedWidth(width);
    const QSize row = bubble.fontRect(text);
    const std::shared_ptr<const WrappedText> painted = bubble.wrappedText();
    QVERIFY(painted);
    const QRect frame = bubble.peerFrameRect();
    const QRect area = bubble.peerTextRect();
    QVERIFY(frame.bottom() < row.height());
    // The text alone, drawn where the row draws it: an image from a little
    // above its first line to a little below its last.
    const qreal top = area.top() + (area.height() - painted->height()) / 2;
    const int from = int(std::floor(top)) - 20;
    QImage image(width, int(std::ceil(painted->height())) + 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(0, -from);
    painter.setPen(Qt::black);
    const QRectF textArea(area.left(), area.top(), std::min(painted->width(), 1e5), area.height());
    painted->draw(&painter, textArea, QRectF(0, from, width, image.height()));
    painter.end();
    const QRect ink = inkOf(image).translated(0, from);
    QVERIFY2(frame.adjusted(0, 0, 1, 1).contains(ink),
             qPrintable(QString("ink %1,%2 %3x%4 outside the body %5,%6 %7x%8")
                            .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                            .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    // The last line is drawn, below all the others.
    const qreal lineSpacing = QFontMetricsF(bubble.font()).lineSpacing();
    QVERIFY(ink.bottom() > top + painted->height() - 2 * lineSpacing);
}

// Emoji lines break greedily where the line breaking rules allow, never
// inside a cluster (flags, skin tones, joined sequences, keycaps), and are
// drawn from the cache's images and Qt's text, pixel for pixel. Widths are
// in advances of the text's first cluster.
void TestChatMessage::emojiLinesBreak_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("width");
    QTest::addColumn<QStringList>("lines");

    const QString smiley = emoticon(0);
    const QString flag[] = {ucs4(0x1F1E8) + ucs4(0x1F1F3), ucs4(0x1F1E9) + ucs4(0x1F1EA), ucs4(0x1F1EB) + ucs4(0x1F1F7),
                            ucs4(0x1F1EF) + ucs4(0x1F1F5), ucs4(0x1F1FA) + ucs4(0x1F1F8), ucs4(0x1F1EC) + ucs4(0x1F1E7)};
    const QString thumbs[] = {ucs4(0x1F44D) + ucs4(0x1F3FB), ucs4(0x1F44D) + ucs4(0x1F3FC), ucs4(0x1F44D) + ucs4(0x1F3FD)};
    const QString family = ucs4(0x1F468) + QChar(0x200D) + ucs4(0x1F469) + QChar(0x200D) + ucs4(0x1F467);
    const QString keycap[] = {QString("1") + QChar(0xFE0F) + QChar(0x20E3), QString("2") + QChar(0xFE0F) + QChar(0x20E3)};
    QTest::newRow("smileys, five a line") << repeated(smiley, 12) << 5.0
                                          << QStringList{repeated(smiley, 5), repeated(smiley, 5), repeated(smiley, 2)};
    QTest::newRow("smileys, a hair less than five") << repeated(smiley, 12) << 4.99
                                                    << QStringList{repeated(smiley, 4), repeated(smiley, 4), repeated(smiley, 4)};
    QTest::newRow("a wall of flags") << flag[0] + flag[1] + flag[2] + flag[3] + flag[4] + flag[5] << 4.5
                                     << QStringList{flag[0] + flag[1] + flag[2] + flag[3], flag[4] + flag[5]};
    QTest::newRow("flags in runs, the space hanging")
        << flag[0] + flag[1] + flag[2] + " " + flag[3] + flag[4] + flag[5] << 4.0
        << QStringList{flag[0] + flag[1] + flag[2] + " ", flag[3] + flag[4] + flag[5]};
    QTest::newRow("skin tones") << thumbs[0] + thumbs[1] + thumbs[2] << 2.0
                                << QStringList{thumbs[0] + thumbs[1], thumbs[2]};
    QTest::newRow("joined family") << repeated(family, 3) << 2.5 << QStringList{repeated(family, 2), family};
    QTest::newRow("keycaps") << keycap[0] + keycap[1] + keycap[0] << 2.0 << QStringList{keycap[0] + keycap[1], keycap[0]};
    QTest::newRow("words and emoji on one line") << "ok " + smiley + " fine " + flag[0] + "!" << 40.0
                                                 << QStringList{"ok " + smiley + " fine " + flag[0] + "!"};
    QTest::newRow("a word wider than the line, broken anywhere") << smiley + repeated("m", 60) << 3.0
                                                                 << QStringList();
}

void TestChatMessage::emojiLinesBreak()
{
    QFETCH(QString, text);
    QFETCH(double, width);
    QFETCH(QStringList, lines);

    const QFont font = QNChatMessage().font();
    const std::shared_ptr<InlineBlocks> images = InlineBlocks::of(font);
    auto blockOf = [&](const QString &cluster) { return images->emoji(cluster).value_or(InlineBlocks::Block()); };
    QTextBoundaryFinder firstCluster(QTextBoundaryFinder::Grapheme, text);
    const QString first = text.left(firstCluster.toNextBoundary());
    const qreal unit = InlineBlocks::isEmoji(first) ? blockOf(first).advance : QFontMetricsF(font).horizontalAdvance(first);
    QVERIFY(unit > 0);
    const WrappedText wrapped(text, font, width * unit);
    QVERIFY(wrapped.hasEmojiLines());
    const std::shared_ptr<const EmojiText> emoji = EmojiText::of(text, font);
    QVERIFY(emoji);
    const std::vector<EmojiText::Line> made = emoji->wrap(width * unit);
    QStringList got;
    for (const EmojiText::Line &line : made)
        got << text.mid(line.from, line.to - line.from);
    QCOMPARE(got.join(QString()), text);
    const QFontMetricsF metrics(font);
    auto advanceOf = [&](const QString &line) { // emoji by their blocks, the text between as Qt has it
        qreal x = 0;
        QString pending;
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, line);
        for (int at = 0, end = clusters.toNextBoundary(); end > 0; at = end, end = clusters.toNextBoundary()) {
            const QString cluster = line.mid(at, end - at);
            if (InlineBlocks::isEmoji(cluster)) {
                x += metrics.horizontalAdvance(pending) + blockOf(cluster).advance;
                pending.clear();
            } else {
                pending += cluster;
            }
        }
        return x + metrics.horizontalAdvance(pending);
    };
    if (lines.isEmpty()) { // greedy: no line too wide, none but the last with room for one more character
        QVERIFY(got.size() > 2);
        for (int i = 0; i < got.size(); ++i) {
            QVERIFY(advanceOf(got[i]) <= width * unit);
            if (i > 0 && i + 1 < got.size()) // the word starts a line of its own
                QVERIFY(advanceOf(got[i] + got[i + 1].left(1)) > width * unit);
        }
    } else {
        QCOMPARE(got, lines);
    }
    QCOMPARE(wrapped.lineCount(), got.size());

    // Drawn: each emoji the cache's image at its pen origin, the text between
    // as Qt draws it, lines stacked with the font's leading.
    QImage expected(int(width * unit) + 40, int(std::ceil(wrapped.height())) + 10, QImage::Format_ARGB32_Premultiplied);
    QImage drawn = expected;
    expected.fill(Qt::white);
    drawn.fill(Qt::white);
    {
        QPainter painter(&expected);
        painter.setFont(font);
        painter.setPen(Qt::black);
        qreal top = 2;
        for (const QString &line : got) {
            qreal ascent = metrics.ascent();
            qreal descent = metrics.descent();
            QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, line);
            for (int at = 0, end = clusters.toNextBoundary(); end > 0; at = end, end = clusters.toNextBoundary()) {
                if (InlineBlocks::isEmoji(line.mid(at, end - at))) {
                    ascent = std::max<qreal>(ascent, blockOf(line.mid(at, end - at)).ascent);
                    descent = std::max<qreal>(descent, blockOf(line.mid(at, end - at)).descent);
                }
            }
            qreal x = 5;
            QString pending; // text up to the next emoji
            auto flush = [&] {
                QTextLayout layout(pending, font);
                layout.beginLayout();
                const QTextLine made = layout.createLine();
                layout.endLayout();
                layout.draw(&painter, QPointF(x, top + ascent - made.ascent()));
                x += made.horizontalAdvance();
                pending.clear();
            };
            QTextBoundaryFinder again(QTextBoundaryFinder::Grapheme, line);
            for (int at = 0, end = again.toNextBoundary(); end > 0; at = end, end = again.toNextBoundary()) {
                const QString cluster = line.mid(at, end - at);
                if (!InlineBlocks::isEmoji(cluster)) {
                    pending += cluster;
                    continue;
                }
                flush();
                images->drawEmoji(&painter, QPointF(x, top + ascent), cluster);
                x += blockOf(cluster).advance;
            }
            flush();
            top += std::ceil(ascent + descent) + metrics.leading();
        }
    }
    {
        QPainter painter(&drawn);
        painter.setPen(Qt::black);
        wrapped.draw(&painter, QRectF(5, 2, width * unit, wrapped.height()), QRectF(drawn.rect()));
    }
    if (!lines.isEmpty())
        QVERIFY(drawn == expected);
    QVERIFY(inkOf(drawn.convertToFormat(QImage::Format_ARGB32)).isValid());
}

// An emoji's cached image is what Qt draws for it, on a plain device and on
// one of two pixels per pixel.
void TestChatMessage::emojiImagesDrawAsQt_data()
{
    QTest::addColumn<QString>("cluster");
    QTest::addColumn<double>("ratio");
    const QPair<const char *, QString> clusters[] = {
        {"smiley", emoticon(0)},
        {"flag", ucs4(0x1F1E8) + ucs4(0x1F1F3)},
        {"skin tone", ucs4(0x1F44D) + ucs4(0x1F3FD)},
        {"joined family", ucs4(0x1F468) + QChar(0x200D) + ucs4(0x1F469) + QChar(0x200D) + ucs4(0x1F467)},
        {"heart with its selector", ucs4(0x2764) + QChar(0xFE0F)},
    };
    for (const auto &[name, cluster] : clusters) {
        for (double ratio : {1.0, 2.0})
            QTest::addRow("%s, %g", name, ratio) << cluster << ratio;
    }
}

void TestChatMessage::emojiImagesDrawAsQt()
{
    QFETCH(QString, cluster);
    QFETCH(double, ratio);
    const QFont font = QNChatMessage().font();
    QVERIFY(InlineBlocks::isEmoji(cluster));
    QPoint offset;
    const QImage image = InlineBlocks::of(font)->image(cluster, ratio, Qt::black, &offset);
    QCOMPARE(image.devicePixelRatio(), ratio);
    QImage expected(image.size(), QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(ratio);
    expected.fill(Qt::transparent);
    QPainter painter(&expected);
    painter.setFont(font);
    painter.drawText(QPointF(-offset.x(), -offset.y()), cluster);
    painter.end();
    QVERIFY(inkOf(expected).isValid());
    QVERIFY(image == expected);
}

// Width budget: "fixed" 770; "atText" makes T the text's truncated width;
// "belowText" one pixel less. Expected width: "text" is the text's truncated
// width + 174, "widest" the widest line's + 174, "full" T + 174.
void TestChatMessage::measure_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("budget");
    QTest::addColumn<QString>("expectWidth");
    QTest::addColumn<int>("lines");

    QTest::newRow("empty") << "" << "fixed" << "text" << 3;
    QTest::newRow("short") << "hello" << "fixed" << "text" << 3;
    QTest::newRow("exactly T") << "a line that fits" << "atText" << "full" << 3;
    QTest::newRow("T + 1") << "a line that fits" << "belowText" << "full" << 4;
    QTest::newRow("twice T") << "abcdefghij abcdefghij" << "half" << "full" << 5;
    QTest::newRow("two short lines") << "short\na longer line" << "fixed" << "widest" << 4;
    QTest::newRow("CJK, narrow") << QString::fromUtf8("你好，世界") << "fixed" << "text" << 3;
    QTest::newRow("many lines") << repeated("ab\n", 49) + "ab" << "fixed" << "widest" << 52;
    QTest::newRow("trailing feed") << "ab\n" << "fixed" << "widest" << 4;
}

void TestChatMessage::measure()
{
    QFETCH(QString, text);
    QFETCH(QString, budget);
    QFETCH(QString, expectWidth);
    QFETCH(int, lines);

    QNChatMessage bubble;
    const QFont font = bubble.font();
    int w = 770;
    const int textWidth = truncWidth(font, text);
    if (budget == "atText")
        w = textWidth + kSide;
    else if (budget == "belowText")
        w = textWidth - 1 + kSide;
    else if (budget == "half")
        w = textWidth / 2 + kSide;
    bubble.setFixedWidth(w);

    const QSize row = bubble.fontRect(text);
    const QSize size = bubble.getRealString(text);
    const int ls = int(QFontMetricsF(font).lineSpacing());
    QCOMPARE(bubble.lineSpacing(), ls);
    QCOMPARE(row.width(), size.width());
    QVERIFY(row.height() >= std::max(size.height(), 30));
    int expected = 0;
    if (expectWidth == "text")
        expected = textWidth + kSide;
    else if (expectWidth == "full")
        expected = w;
    else {
        for (const QString &line : text.split('\n'))
            expected = std::max(expected, truncWidth(font, line) + kSide);
    }
    QCOMPARE(size, QSize(expected, lines * ls));
    QCOMPARE(bubble.text(), text);
}

// Texts that cut lines, cut them again and cut other copies of them.
void TestChatMessage::matchesLineWalk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");

    const QString wideLatin = repeated("Wide words ", 12);
    QString numbered;
    for (int i = 0; i < 40; ++i)
        numbered += QString("w%1 ").arg(i, 3, 10, QChar('0'));
    const QString han60 = cjk(60);
    QTest::newRow("wide latin line after a short one") << "hi\n" + wideLatin << 770;
    QTest::newRow("long CJK line in two lines") << QString::fromUtf8("说\n") + cjk(1500) << 770;
    QTest::newRow("mixed CJK lines") << QString::fromUtf8("你好 hello 世界\n") + han60 + "\n" + cjk(60, 60) + "\n" + cjk(200, 120) << 770;
    QTest::newRow("wide line repeated inside others") << wideLatin + "\nxx" + wideLatin + "yy\n" + wideLatin << 770;
    QTest::newRow("wide line also inside a later one") << "hi\n" + numbered + "\nxx" + numbered + "yy" << 770;
    QTest::newRow("narrow budget") << "one\n" + numbered + "\nthree" << 300;
    QTest::newRow("budget under the side space") << "a\nbc" << 100;
    QString emoji;
    for (int i = 0; i < 200; ++i)
        emoji += QString::fromUcs4(std::vector<char32_t>{char32_t(0x1F300 + i)}.data(), 1);
    QTest::newRow("surrogate pairs") << "x\n" + emoji << 770;
    QTest::newRow("blank lines") << "\n\n\n" + wideLatin + "\n\n" << 770;
    QTest::newRow("tabs and blanks") << "\t\t\n" + repeated(" ", 400) + "\n" + repeated("\t", 60) << 770;
    // Copies of cut lines come up again, but the walk ends.
    const QString bar = repeated("=", 200);
    QTest::newRow("rule, word, rule") << bar + "\nresult\n" + bar << 770;
    QStringList wideCjk;
    for (int i = 0; i < 12; ++i)
        wideCjk << cjk(50, i * 50) + (i % 3 ? "" : "\n");
    QTest::newRow("different wide CJK lines, some blank between") << wideCjk.join('\n') << 770;
}

void TestChatMessage::matchesLineWalk()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QNChatMessage bubble;
    bubble.setFixedWidth(width);
    bubble.fontRect(QString());
    const QSize got = bubble.getRealString(text);
    const QSize reference = lineWalkMeasure(bubble.font(), width - kSide, kSide, text);
    QVERIFY(reference.isValid());
    QCOMPARE(got, reference);
    QCOMPARE(BubbleMeasure(bubble.font(), width - kSide, kSide).measure(text), got);
}

// Texts far longer than any message: sizes stay positive and within what a
// row can have.
void TestChatMessage::hugeTextsMeasurePositive_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("5,000,000 characters on one line") << QString(5000000, QChar('m'));
    QTest::newRow("20,000 equal wide lines") << repeated(repeated("W", 60) + "\n", 20000);
}

void TestChatMessage::hugeTextsMeasurePositive()
{
    QFETCH(QString, text);
    QNChatMessage bubble;
    bubble.ensurePolished();
    const QSize size = BubbleMeasure(bubble.font(), 596, kSide).measure(text);
    QCOMPARE(size.width(), 770);
    QVERIFY(size.height() > 0);
    QVERIFY(size.height() <= QWIDGETSIZE_MAX);
}

// Two equal lines that each wrap and fit in one chunk push each other down
// for ever when every copy is cut (with nothing else wide in the text, that
// provably never ends); such a text, like one whose walk grows past any row
// height, gets the height it takes when drawn, not an endless or gigantic one.
void TestChatMessage::unendingWalkGetsDrawnHeight_data()
{
    QTest::addColumn<QString>("text");
    QNChatMessage bubble;
    const QFontMetricsF fm(bubble.font());
    QString line; // wider than the text width, shorter than one chunk
    while (fm.horizontalAdvance(line) <= 596)
        line += kHan;
    QVERIFY(line.size() <= int(596 / fm.horizontalAdvance(' ')));
    QTest::newRow("two equal lines") << line + "\n" + line;
    QTest::newRow("thirty equal lines") << repeated(line + "\n", 30);
    QTest::newRow("between narrow lines") << repeated("x\n" + line + "\n", 3) + "tail";
    QTest::newRow("a cut line's first two chunks") << QString::fromUtf8("说\n") + repeated(kHan, 300);
    QTest::newRow("two such lines pushing each other past any height")
        << line + "\n" + repeated("W", 150) + "\n" + line;
}

void TestChatMessage::unendingWalkGetsDrawnHeight()
{
    QFETCH(QString, text);
    QNChatMessage bubble;
    bubble.setFixedWidth(770);
    bubble.fontRect(QString());
    const QSize size = bubble.getRealString(text);
    QCOMPARE(size.width(), 770);
    // Every drawn line has its row of line spacing, and no more than a few spare.
    const QFontMetricsF fm(bubble.font());
    const QRectF drawn = fm.boundingRect(QRectF(0, 0, 597, 1e7), Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    const int lines = qRound(drawn.height() / fm.lineSpacing());
    QVERIFY2(lines > text.count('\n'), qPrintable(QString::number(lines)));
    QCOMPARE(size.height(), (lines + 2) * int(fm.lineSpacing()));
    // The row's own laid-out text, which the row measures by, counts the same lines.
    BubbleMeasure byRow(bubble.font(), 596, kSide);
    const WrappedText wrapped(text, bubble.font(), 597);
    QVERIFY(!wrapped.wrapsAnywhere());
    byRow.setDrawnLines([&] { return qint64(wrapped.lineCount()); });
    QCOMPARE(byRow.measure(text), size);
    QVERIFY(bubble.fontRect(text).height() >= size.height());
}

// Left and right edges of the body as base + perRowWidth * RW, RW being the
// measured width; at width 770.
void TestChatMessage::rectangles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("leftBase");
    QTest::addColumn<int>("leftPerRW");
    QTest::addColumn<int>("rightBase");
    QTest::addColumn<int>("rightPerRW");

    const QString wide = repeated("wide ", 200);
    QTest::newRow("own narrow") << "hello there" << true << 770 + 79 << -1 << 698 << 0;
    QTest::newRow("peer narrow") << "hello there" << false << 71 << 0 << -80 << 1;
    QTest::newRow("own wide") << wide << true << 79 << 0 << 698 << 0;
    QTest::newRow("peer wide") << wide << false << 71 << 0 << 690 << 0;
    QTest::newRow("own empty") << "" << true << 770 + 79 << -1 << 698 << 0;
}

void TestChatMessage::rectangles()
{
    QFETCH(QString, text);
    QFETCH(bool, own);
    QFETCH(int, leftBase);
    QFETCH(int, leftPerRW);
    QFETCH(int, rightBase);
    QFETCH(int, rightPerRW);

    QNChatMessage bubble;
    bubble.setFixedWidth(770);
    const QSize size = bubble.fontRect(text);
    const int rw = size.width();
    const int ls = bubble.lineSpacing();
    const int top = ls / 4 * 3;

    const QRect frame = own ? bubble.ownFrameRect() : bubble.peerFrameRect();
    const QRect textArea = own ? bubble.ownTextRect() : bubble.peerTextRect();
    QCOMPARE(frame.left(), leftBase + leftPerRW * rw);
    QCOMPARE(frame.right(), rightBase + rightPerRW * rw);
    QCOMPARE(frame.top(), top);
    QCOMPARE(frame.height(), size.height() - ls);
    QCOMPARE(textArea, frame.adjusted(12, 10, -12, -10));
    QVERIFY(frame.width() <= 620);

    QCOMPARE(bubble.ownAvatarRect(), QRect(710, 10, 40, 40));
    QCOMPARE(bubble.peerAvatarRect(), QRect(20, 10, 40, 40));
    QCOMPARE(bubble.ownTailRect().left(), 699);
    QCOMPARE(bubble.ownTailRect().right(), 704);
    QCOMPARE(bubble.peerTailRect().left(), 65);
    QCOMPARE(bubble.peerTailRect().right(), 70);
}

// Every text at every width and font: the lines the painter draws (their
// bounding box, as the font's metrics give it for drawing into the text area)
// lie inside the body and the row, and the laid-out text the row paints
// takes exactly those lines.
void TestChatMessage::paintedTextNeverCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("pixelSize"); // 0: the bubble's own font

    QString words;
    for (int i = 0; i < 60; ++i)
        words += QString("word%1 ").arg(i * 7919 % 1000);
    const QList<QPair<const char *, QString>> texts = {
        {"alice_is_back", "alice_is_back"},
        {"one long word", repeated("W", 90)},
        {"words", words},
        {"words and long words", words + repeated("m", 120) + " " + words},
        {"CJK", cjk(120)},
        {"Arabic", repeated(QString::fromUtf8("مرحبا بالعالم "), 20)},
        {"Thai", repeated(QString::fromUtf8("สวัสดีครับ"), 20)},
        {"fifty short lines", repeated("ab\n", 49) + "ab"},
        {"rule, word, rule", repeated("=", 200) + "\nresult\n" + repeated("=", 200)},
        // Runs too long to wrap at word boundaries on lines of their own.
        {"one huge word", repeated("a", WrappedText::kLongRun + 1)},
        {"huge word, then a line feed", repeated("a", WrappedText::kLongRun + 1) + "\n"},
        {"huge word between lines", "hi\n" + repeated("w", 3 * WrappedText::kLongRun) + "\n" + words + "\n"},
        {"huge CJK run", repeated(QString::fromUtf8("。"), 2 * WrappedText::kLongRun) + "\n" + cjk(100)},
    };
    for (const auto &[name, text] : texts) {
        for (int width : {770, 420, 260}) {
            for (int pixelSize : {0, 31}) {
                QTest::addRow("%s, %d px wide, %s", name, width, pixelSize ? "31 px font" : "own font")
                    << text << width << pixelSize;
            }
        }
    }
}

void TestChatMessage::paintedTextNeverCut()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, pixelSize);
    QNChatMessage bubble;
    if (pixelSize) {
        QFont f = bubble.font();
        f.setPixelSize(pixelSize);
        bubble.setStyleSheet(QString());
        bubble.setFont(f);
    }
    bubble.setFixedWidth(width);
    const QSize size = bubble.fontRect(text);

    const WrappedText *painted = bubble.wrappedText().get();
    for (bool own : {true, false}) {
        const QRect frame = own ? bubble.ownFrameRect() : bubble.peerFrameRect();
        const QRect area = own ? bubble.ownTextRect() : bubble.peerTextRect();
        // The lines as the painter draws the text into the area it is laid out in.
        QImage canvas(1, 1, QImage::Format_ARGB32_Premultiplied);
        canvas.setDotsPerMeterX(qRound(bubble.logicalDpiX() / 0.0254));
        canvas.setDotsPerMeterY(qRound(bubble.logicalDpiY() / 0.0254));
        QPainter painter(&canvas);
        painter.setFont(bubble.font());
        QTextOption wrapping(Qt::AlignLeft | Qt::AlignVCenter);
        wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const QRectF drawn = painter.boundingRect(
            QRectF(area.left(), area.top(), std::min(painted->width(), 1e5), area.height()), text, wrapping);
        QCOMPARE(painted->height(), drawn.height());
        QVERIFY2(drawn.top() >= frame.top() && drawn.bottom() <= frame.bottom() + 1,
                 qPrintable(QString("lines %1..%2, body %3..%4")
                                .arg(drawn.top()).arg(drawn.bottom()).arg(frame.top()).arg(frame.bottom())));
        QVERIFY2(drawn.left() >= area.left() && drawn.right() <= frame.right(),
                 qPrintable(QString("lines %1..%2, body %3..%4, laid out in %5")
                                .arg(drawn.left()).arg(drawn.right()).arg(frame.left()).arg(frame.right()).arg(painted->width())));
        QVERIFY(frame.bottom() < size.height());
    }
    // A line that fits is drawn on one line, its last characters not wrapped away.
    if (!text.contains('\n') && size.width() < width)
        QCOMPARE(painted->lineCount(), 1);
}

// Lines laid out a paragraph at a time, when first drawn, are the lines of
// the whole text laid out at once (as the painter lays it out), pixel for
// pixel, drawn whole or only in part. Texts with emoji, laid out as blocks,
// are drawn in part as they are drawn whole.
void TestChatMessage::drawsAsOneLayout_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("pixelSize"); // 0: the bubble's own font
    QTest::addColumn<bool>("emojiLines"); // laid out as blocks, not as Qt lays it out

    QString words, shortLines, cjkLines, mixed, emoji, arabic;
    for (int i = 0; i < 60; ++i) {
        words += QString("word%1 ").arg(i * 7919 % 1000);
        shortLines += QString("line %1%2").arg(i % 3).arg(i % 5 == 4 ? "\n\n" : "\n");
        cjkLines += cjk(30, i * 30) + (i % 4 == 3 ? "\n" : "");
        mixed += QString::fromUtf8("好的 ok %1 见。\n").arg(i);
        emoji += emoticon(i) + (i % 20 == 19 ? "\n" : "");
        arabic += QString::fromUtf8(i % 2 ? "مرحبا 12 بالعالم\n" : "hello (world) 34\n");
    }
    const QList<QPair<const char *, QString>> texts = {
        {"one line of words", words},
        {"short and blank lines", shortLines},
        {"CJK lines", cjkLines},
        {"CJK and latin", mixed},
        {"emoji", emoji},
        {"Arabic and latin lines", arabic},
        {"Arabic first", QString::fromUtf8("سلام\n") + words},
        {"tabs, trailing feed", "a\tb\n\tc  \n"},
        {"identical lines, the last one too", repeated("same\n", 5) + "same"},
        {"line separator inside a line", QString("one") + QChar(QChar::LineSeparator) + "two\nthree"},
    };
    const auto all = texts + longTexts();
    for (int t = 0; t < all.size(); ++t) {
        const auto &[name, text] = all[t];
        const bool blocks = holdsEmoji(text);
        for (double width : {597.0, 240.0, 1e6}) {
            for (int pixelSize : {0, 31}) {
                if (slowInQt(text) && (width != 240.0 || pixelSize))
                    continue;
                QTest::addRow("%s, %g, %s", name, width, pixelSize ? "31 px" : "own font")
                    << text << width << pixelSize << blocks;
            }
        }
    }
}

void TestChatMessage::drawsAsOneLayout()
{
    QFETCH(QString, text);
    QFETCH(double, width);
    QFETCH(int, pixelSize);
    QFETCH(bool, emojiLines);
    QFont font = QNChatMessage().font();
    if (pixelSize)
        font.setPixelSize(pixelSize);

    QTextLayout whole(QString(text).replace('\n', QChar::LineSeparator), font);
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setTextOption(option);
    const qreal leading = QFontMetricsF(font).leading();
    qreal y = -leading;
    whole.beginLayout();
    for (QTextLine line = emojiLines ? QTextLine() : whole.createLine(); line.isValid(); line = whole.createLine()) {
        line.setLineWidth(width);
        y += leading;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    whole.endLayout();

    const WrappedText wrapped(text, font, width);
    QCOMPARE(wrapped.hasEmojiLines(), emojiLines);
    if (emojiLines) {
        y = wrapped.height();
    } else {
        QCOMPARE(wrapped.lineCount(), whole.lineCount());
        QCOMPARE(wrapped.height(), y);
    }

    const QSize canvas(std::min(int(width), 700) + 40, int(std::ceil(y)) + 10);
    // At a whole pixel; for emoji (drawn from copies of their glyphs) at one
    // width also between pixels, and scaled (where the painter draws them).
    const struct
    {
        QPointF at;
        QPointF moved;
        qreal scale;
    } placings[] = {{{2, 0}, {0, 0}, 1}, {{2.25, 0.5}, {1, 3}, 1}, {{2, 0}, {0.5, 0}, 0.75}};
    const bool emoji = width == 240.0 && !pixelSize
                       && std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
    for (const auto &placing : placings) {
        if (!emoji && &placing != placings)
            continue;
        const QRectF area(placing.at, QSizeF(width, y));
        for (const QRectF &exposed : {QRectF(QPointF(0, 0), canvas), QRectF(0, y / 3, canvas.width(), y / 3)}) {
            QImage expected(canvas, QImage::Format_ARGB32_Premultiplied);
            QImage got(canvas, QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::white);
            got.fill(Qt::white);
            for (QImage *image : {&expected, &got}) {
                QPainter painter(image);
                painter.translate(placing.moved);
                painter.scale(placing.scale, placing.scale);
                painter.setClipRect(exposed);
                painter.setPen(Qt::black);
                if (image == &expected && emojiLines)
                    wrapped.draw(&painter, area, QRectF(QPointF(0, 0), canvas));
                else if (image == &expected)
                    whole.draw(&painter, area.topLeft());
                else
                    wrapped.draw(&painter, area, exposed);
            }
            QVERIFY2(got == expected, qPrintable(QString("at (%1, %2) moved by (%3, %4) scaled %5, exposed from y %6")
                                                     .arg(placing.at.x())
                                                     .arg(placing.at.y())
                                                     .arg(placing.moved.x())
                                                     .arg(placing.moved.y())
                                                     .arg(placing.scale)
                                                     .arg(exposed.top())));
        }
    }
}

void TestChatMessage::minimumRowHeight()
{
    QNChatMessage bubble;
    QFont tiny = bubble.font();
    tiny.setPixelSize(6);
    bubble.setStyleSheet(QString());
    bubble.setFont(tiny);
    bubble.setFixedWidth(770);
    const int ls = int(QFontMetricsF(bubble.font()).lineSpacing());
    QVERIFY(3 * ls < 30);
    const QSize size = bubble.fontRect("x");
    QCOMPARE(size.height(), 30);
    QCOMPARE(bubble.ownFrameRect().height(), 30 - ls);
}

void TestChatMessage::spinner_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("deliveredFirst");
    QTest::addColumn<bool>("turning");
    QTest::newRow("own, sending") << int(QNChatMessage::User_Own) << false << true;
    QTest::newRow("own, delivered") << int(QNChatMessage::User_Own) << true << false;
    QTest::newRow("peer") << int(QNChatMessage::User_Peer) << false << false;
    QTest::newRow("time") << int(QNChatMessage::User_Stamp) << false << false;
}

void TestChatMessage::spinner()
{
    QFETCH(int, kind);
    QFETCH(bool, deliveredFirst);
    QFETCH(bool, turning);

    QWidget host;
    auto *bubble = new QNChatMessage(&host);
    bubble->setFixedWidth(770);
    const QSize size = bubble->fontRect("two\nlines");
    if (deliveredFirst)
        bubble->setTextSuccess();
    bubble->setText("two\nlines", "100", size, QNChatMessage::User_Type(kind));
    host.show();

    QCOMPARE(bubble->spinner()->isVisibleTo(bubble), turning);
    QCOMPARE(bubble->spinnerMovie()->state() == QMovie::Running, turning);
    QCOMPARE(bubble->delivered(), deliveredFirst);
    if (turning) {
        const QRect body = bubble->ownFrameRect();
        QCOMPARE(bubble->spinner()->size(), QSize(16, 16));
        QCOMPARE(bubble->spinner()->pos(), QPoint(body.left() - 26, body.top() + body.height() / 2 - 8));
        bubble->setTextSuccess();
        QVERIFY(!bubble->spinner()->isVisibleTo(bubble));
        QCOMPARE(bubble->spinnerMovie()->state(), QMovie::NotRunning);
    }
}

void TestChatMessage::clock_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("clock");
    QTest::newRow("epoch") << "0" << "00:00";
    QTest::newRow("12:05") << QString::number(12 * 3600 + 5 * 60 + 59) << "12:05";
    QTest::newRow("a later day") << "1700000000" << "22:13";
    QTest::newRow("unparsable") << "soon" << "00:00";
}

void TestChatMessage::clock()
{
    QFETCH(QString, time);
    QFETCH(QString, clock);
    // Read on the row's own day, a time row shows the clock alone.
    const qint64 seconds = time.toLongLong();
    TimeRows::setClock([seconds] { return QDateTime::fromSecsSinceEpoch(seconds); });
    QNChatMessage row;
    row.resize(770, 40);
    row.setText(time, time, QSize(770, 40), QNChatMessage::User_Stamp);
    TimeRows::setClock(nullptr);
    QCOMPARE(row.clock(), clock);
    QCOMPARE(row.stamp(), time);
    QCOMPARE(row.kind(), QNChatMessage::User_Stamp);
}

// A point inside the body but off its text, and what must be there.
void TestChatMessage::paints_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QColor>("body");
    QTest::newRow("own") << int(QNChatMessage::User_Own) << QColor(75, 164, 242);
    QTest::newRow("peer") << int(QNChatMessage::User_Peer) << QColor(255, 255, 255);
    QTest::newRow("nothing for a time row") << int(QNChatMessage::User_Stamp) << QColor(0, 0, 0, 0);
    QTest::newRow("nothing for none") << int(QNChatMessage::User_None) << QColor(0, 0, 0, 0);
}

void TestChatMessage::paints()
{
    QFETCH(int, kind);
    QFETCH(QColor, body);
    QNChatMessage bubble;
    bubble.setFixedWidth(770);
    const QString text = "<b>not bold</b>";
    const QSize size = bubble.fontRect(text);
    bubble.resize(770, size.height());
    bubble.setText(text, "0", size, QNChatMessage::User_Type(kind));

    QImage image(bubble.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bubble.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect frame = kind == QNChatMessage::User_Peer ? bubble.peerFrameRect() : bubble.ownFrameRect();
    QCOMPARE(image.pixelColor(frame.left() + 4, frame.bottom() - 4), body);
}

QTEST_MAIN(TestChatMessage)
#include "tst_chatmessage.moc"

// A row drawn into a device at an offset (as a list's viewport draws it)
// looks the same as drawn at the device's origin.
void TestChatMessage::paintsAlikeWhereverDrawn_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("emoji") << emoticon(0) + emoticon(2) + emoticon(13);
    QTest::newRow("emoji among words") << "see you at six " + emoticon(9) + " ok";
    QTest::newRow("wrapped emoji") << upTo(180, emoticon);
}

void TestChatMessage::paintsAlikeWhereverDrawn()
{
    QFETCH(QString, text);
    QNChatMessage bubble;
    bubble.setFixedWidth(600);
    const QSize size = bubble.fontRect(text);
    bubble.resize(600, size.height());
    bubble.setText(text, "0", size, QNChatMessage::User_Peer);

    QImage atOrigin(bubble.size(), QImage::Format_ARGB32_Premultiplied);
    atOrigin.fill(Qt::white);
    bubble.render(&atOrigin, QPoint(), QRegion(), QWidget::DrawChildren);
    const QPoint offset(13, 7);
    QImage moved(bubble.size() + QSize(offset.x(), offset.y()), QImage::Format_ARGB32_Premultiplied);
    moved.fill(Qt::white);
    bubble.render(&moved, offset, QRegion(), QWidget::DrawChildren);
    QVERIFY(moved.copy(QRect(offset, bubble.size())) == atOrigin);
}
