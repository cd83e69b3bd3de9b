// Rows into a chat window, hidden and shown, and one 64 KiB message measured
// and painted, each next to a reference measured in the same run:
//  - rows: a list with one bubble widget per row (how the window held rows
//    before it kept them as records), fed the same texts the same way;
//  - 64 KiB: laying out the whole text (measure) and drawing the whole text
//    into its rectangle with the painter (paint), as a row without a cached
//    layout does for every paint; then five shapes of text (words on one
//    line, short lines, CJK, one huge word, emoji, emoji sequences, every
//    emoji of the font in turn) and shorter emoji messages (smileys, flags
//    in runs, emoji among words), each measured and painted
//    first and again, against laying the whole text out once; the first
//    measure of each shape in the run, with the font's caches cold for its
//    characters, is given too.
//   QT_QPA_PLATFORM=offscreen build/bin/bench_chat_rows [--long-only | --shapes-only]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QRawFont>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QTextLayout>

#include "bubblemeasure.h"
#include "chatform.h"
#include "chatrowdelegate.h"
#include "chatrowmodel.h"
#include "qnchatmessage.h"
#include "medianms.h"
#include "sharedlook.h"
#include "wrappedtext.h"

namespace {
const int kWidth = 770;
const int kBurst = 100; // rows handed over per event-loop turn

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

QString textOf(int i)
{
    static const char *const words[] = {"fine", "see you at six", "ok", "did you get the file I sent this morning?",
                                        "好的，我们六点见。", "lunch?"};
    return QString::fromUtf8(words[i % 6]) + QString(" #%1").arg(i);
}

// One bubble widget per row in a list of items, as rows were kept before.
class WidgetRows : public QListWidget
{
public:
    void add(const QString &text)
    {
        auto *bubble = new QNChatMessage(this);
        auto *item = new QListWidgetItem(this);
        bubble->setFixedWidth(kWidth);
        const QSize size = bubble->fontRect(text);
        item->setSizeHint(size);
        bubble->setText(text, "0", size, QNChatMessage::User_Peer);
        setItemWidget(item, bubble);
        setCurrentRow(count() - 1);
    }
};

struct Run
{
    double rowsPerSecond = 0;
    double bytesPerRow = 0;
    double longestBlockMs = 0;
};

// Feeds `rows` rows in bursts, letting the event loop run (layout, paint)
// after each; `already` rows were added before, untimed.
Run feed(QWidget *window, bool shown, int already, int rows, const std::function<void(const QString &)> &add)
{
    window->resize(kWidth, 570);
    for (int i = 0; i < already; ++i)
        add(textOf(i));
    if (shown)
        window->show();
    QApplication::processEvents();

    Run run;
    const size_t heapBefore = heapInUse();
    QElapsedTimer total, slice;
    total.start();
    for (int done = 0; done < rows; done += kBurst) {
        slice.start();
        for (int i = done; i < std::min(rows, done + kBurst); ++i)
            add(textOf(already + i));
        QApplication::processEvents();
        run.longestBlockMs = std::max(run.longestBlockMs, slice.nsecsElapsed() / 1e6);
    }
    run.rowsPerSecond = rows / (total.nsecsElapsed() / 1e9);
    run.bytesPerRow = double(heapInUse() - heapBefore) / rows;
    window->hide();
    return run;
}

void print(const char *what, const Run &run, const Run *reference)
{
    std::printf("%-44s %9.0f rows/s %8.0f B/row %8.1f ms longest", what, run.rowsPerSecond, run.bytesPerRow,
                run.longestBlockMs);
    if (reference)
        std::printf("   | widget rows: %8.0f rows/s %8.0f B/row %8.1f ms  => %.1fx faster, %.1fx less memory",
                    reference->rowsPerSecond, reference->bytesPerRow, reference->longestBlockMs,
                    run.rowsPerSecond / reference->rowsPerSecond, reference->bytesPerRow / run.bytesPerRow);
    std::printf("\n");
    std::fflush(stdout);
}

// The reference: the whole text laid out at once in a wide body's text width.
void layOutWhole(const QString &text, const QFont &font)
{
    QTextLayout layout(QString(text).replace('\n', QChar::LineSeparator), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(kWidth - 173);
    layout.endLayout();
}

// About 64 KiB of UTF-8 made of `piece(i)` for i = 0, 1, ...
QString upTo64KiB(const std::function<QString(int)> &piece)
{
    QString text;
    int bytes = 0;
    for (int i = 0;; ++i) {
        const QString p = piece(i);
        bytes += p.toUtf8().size();
        if (bytes > 65536)
            return text;
        text += p;
    }
}

// `count` pieces made by `piece(i)`, i = 0, 1, ...
QString upTo(int count, const std::function<QString(int)> &piece)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += piece(i);
    return text;
}

QString ucs4(std::initializer_list<char32_t> codes)
{
    QString s;
    for (char32_t c : codes)
        s += QString::fromUcs4(&c, 1);
    return s;
}

void longShapes(QNChatMessage &bubble, bool withWhole)
{
    static const char *const words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing"};
    // Each emoji of the colour font that stands alone, once (its first
    // measure is the cost of a text of emoji not seen before).
    QStringList everyEmoji;
    const QRawFont emojiFont = QRawFont::fromFont(QFont("Noto Color Emoji"));
    for (char32_t c = 0x1F300; c < 0x1FAFF; ++c) {
        const bool part = (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F3FB && c <= 0x1F3FF);
        if (!part && emojiFont.supportsCharacter(c))
            everyEmoji << ucs4({c});
    }
    if (everyEmoji.isEmpty())
        everyEmoji << ucs4({0x1F600});
    const struct
    {
        const char *name;
        QString text;
        int repeats;
    } shapes[] = {
        {"64 KiB, one long line of words", upTo64KiB([](int i) { return QString(words[i % 7]) + ' '; }), 5},
        {"64 KiB, many short lines", upTo64KiB([](int i) { return QString(words[i % 7]) + (i % 4 == 3 ? '\n' : ' '); }), 5},
        {"64 KiB, CJK lines", upTo64KiB([](int i) { return QString(QChar(0x4E00 + i * 7 % 20000)) + (i % 50 == 49 ? "\n" : ""); }), 5},
        {"64 KiB, one huge word", QString(65536, QChar('m')), 5},
        {"64 KiB, emoji", upTo64KiB([](int i) { return ucs4({char32_t(0x1F600 + i % 64)}); }), 1},
        {"64 KiB, emoji sequences", upTo64KiB([](int i) {
             const QString sequences[] = {ucs4({0x1F44D, char32_t(0x1F3FB + i % 5)}), " " + ucs4({0x1F1E8, 0x1F1F3}),
                                          ucs4({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), ucs4({0x2764, 0xFE0F}),
                                          ucs4({char32_t(0x1F600 + i % 64)})};
             return sequences[i % 5];
         }),
         1},
        {"64 KiB, every emoji, in turn", upTo64KiB([&everyEmoji](int i) { return everyEmoji[i % everyEmoji.size()]; }), 1},
        // Messages a person sends: smileys, flags in runs, emoji among words.
        {"600 smileys", upTo(600, [](int i) { return ucs4({char32_t(0x1F600 + i % 64)}); }), 5},
        {"3,000 smileys", upTo(3000, [](int i) { return ucs4({char32_t(0x1F600 + i % 64)}); }), 5},
        {"600 flags in runs of five", upTo(600, [](int i) {
             return ucs4({char32_t(0x1F1E6 + i % 26), char32_t(0x1F1E6 + i * 7 % 26)}) + (i % 5 == 4 ? " " : "");
         }), 5},
        {"mixed text", upTo(600, [](int i) {
             static const char *const mixed[] = {"see", "you", "好的", "at six", "ok?"};
             return QString::fromUtf8(mixed[i % 5]) + ' ' + ucs4({char32_t(0x1F600 + i % 64)})
                    + (i % 3 ? QString(" ") : ucs4({0x1F44D, char32_t(0x1F3FB + i % 5)}) + ' ')
                    + (i % 7 ? QString() : ucs4({0x1F1E8, 0x1F1F3}) + ' ') + (i % 40 == 39 ? "\n" : "");
         }), 5},
    };
    const QRectF screen(0, 0, kWidth, 570);
    QImage canvas(kWidth, 570, QImage::Format_ARGB32_Premultiplied);
    for (const auto &shape : shapes) {
        // Measure, then the first paint of a window's worth, from a fresh row each time.
        QSize size;
        std::shared_ptr<const WrappedText> laidOut;
        std::vector<double> measures, firstPaints;
        double firstMeasure = 0;
        for (int r = 0; r <= shape.repeats; ++r) { // the first run warms up
            QElapsedTimer timer;
            timer.start();
            // Each time a text not measured before, as each message a peer sends.
            const QString text = shape.text + QString(" %1").arg(r);
            size = bubble.fontRect(text);
            laidOut = bubble.wrappedText();
            const double measured = timer.nsecsElapsed() / 1e6;
            bubble.setRow(text, "0", QNChatMessage::User_Peer, true);
            timer.restart();
            QPainter p(&canvas);
            bubble.paint(&p, QRect(0, 0, kWidth, size.height()), screen, laidOut.get());
            if (r == 0)
                firstMeasure = measured;
            if (r > 0) {
                measures.push_back(measured);
                firstPaints.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        std::sort(measures.begin(), measures.end());
        std::sort(firstPaints.begin(), firstPaints.end());
        const double measure = measures[measures.size() / 2];
        const double repaint = medianMs(5, [&] {
            QPainter p(&canvas);
            bubble.paint(&p, QRect(0, 0, kWidth, size.height()), screen, laidOut.get());
        });
        const double whole =
            withWhole ? medianMs(shape.repeats, [&] { layOutWhole(shape.text, bubble.font()); }) : 0.0;
        std::printf("%-32s measure %8.2f ms vs whole layout %8.2f ms (%.2fx); first paint %.2f ms, "
                    "repaint %.3f ms; row %dx%d; first measure of the run %.2f ms\n",
                    shape.name, measure, whole, measure / whole, firstPaints[firstPaints.size() / 2], repaint,
                    size.width(), size.height(), firstMeasure);
        std::fflush(stdout);
    }
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    SharedLook::setUp();

    struct Case
    {
        const char *name;
        bool shown;
        int already;
        int rows;
        bool reference; // the widget list takes minutes where it is left out
    };
    const bool longOnly = argc > 1 && QByteArray(argv[1]).startsWith("--long-only");
    // --shapes-only: the shapes of text alone, without laying them out whole (seconds for emoji),
    // so that runs of two builds can be alternated many times.
    if (argc > 1 && QByteArray(argv[1]) == "--shapes-only") {
        QNChatMessage bubble;
        bubble.setFixedWidth(kWidth);
        bubble.ensurePolished();
        longShapes(bubble, false);
        return 0;
    }
    const Case cases[] = {
        {"1,000 rows, hidden window", false, 0, 1000, true},
        {"10,000 rows, hidden window", false, 0, 10000, true},
        {"1,000 rows, shown window", true, 0, 1000, true},
        {"1,000 rows, shown window holding 10,000", true, 10000, 1000, false},
        {"10,000 rows, shown window holding 10,000", true, 10000, 10000, false},
    };
    { // untimed: fonts, styles and caches warm up on the first rows of a run
        chatForm form("peer", "uuid");
        feed(&form, false, 0, 500, [&](const QString &t) { form.ReceivedMessage(t); });
        WidgetRows list;
        feed(&list, false, 0, 500, [&](const QString &t) { list.add(t); });
    }
    for (const Case &c : cases) {
        if (longOnly)
            break;
        Run rows;
        {
            chatForm form("peer", "uuid");
            rows = feed(&form, c.shown, c.already, c.rows, [&](const QString &t) { form.ReceivedMessage(t); });
        }
        Run widgets;
        if (c.reference) {
            WidgetRows list;
            widgets = feed(&list, c.shown, c.already, c.rows, [&](const QString &t) { list.add(t); });
        }
        print(c.name, rows, c.reference ? &widgets : nullptr);
    }

    // One 64 KiB message (2,000 lines of words).
    QString big;
    for (int i = 0; big.toUtf8().size() < 65536 - 40; ++i)
        big += textOf(i) + (i % 3 ? " " : "\n");
    QNChatMessage bubble;
    bubble.setFixedWidth(kWidth);
    bubble.ensurePolished();
    QSize size;
    const double measure = medianMs(5, [&] { size = bubble.fontRect(big); });
    const double measureRef = medianMs(5, [&] { layOutWhole(big, bubble.font()); });
    const double walk = medianMs(5, [&] { BubbleMeasure(bubble.font(), kWidth - 174, 174).measure(big); });
    const double layOut = medianMs(5, [&] { bubble.layOutText(big); });
    std::printf("64 KiB message: measure = line walk %.2f ms + layout %.2f ms\n", walk, layOut);
    bubble.resize(kWidth, size.height());
    bubble.setText(big, "0", size, QNChatMessage::User_Peer);
    QImage canvas(kWidth, 570, QImage::Format_ARGB32_Premultiplied);
    const std::shared_ptr<const WrappedText> laidOut = bubble.wrappedText();
    const QRectF screen(0, size.height() / 2, kWidth, 570); // a window's worth from the middle
    const double paint = medianMs(20, [&] {
        QPainter p(&canvas);
        p.translate(0, -screen.top());
        bubble.paint(&p, QRect(0, 0, kWidth, size.height()), screen, laidOut.get());
    });
    const double paintRef = medianMs(5, [&] {
        QPainter p(&canvas);
        p.translate(0, -screen.top());
        p.setFont(bubble.font());
        QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        p.drawText(QRectF(bubble.peerTextRect()).adjusted(0, 0, 1, 0), big, option);
    });
    std::printf("64 KiB message (%d lines drawn): measure %.2f ms vs whole layout %.2f ms (%.2fx); "
                "paint of a window's worth %.3f ms vs whole drawText %.2f ms (%.0fx faster)\n",
                laidOut->lineCount(), measure, measureRef, measure / measureRef, paint, paintRef, paintRef / paint);

    // Other shapes of a 64 KiB message: measure (first paint of a window's
    // worth, then repaint) against laying out the whole text once.
    longShapes(bubble, true);

    // One unbroken line a peer may send: the cost per character stays flat.
    for (int length : {65536, 1 << 20, 5000000}) {
        const QString line(length, QChar('m'));
        const double ms = medianMs(1, [&] { bubble.fontRect(line); });
        std::printf("one line of %7d characters: measure %8.1f ms, %6.0f ns per character\n", length, ms,
                    ms * 1e6 / length);
        std::fflush(stdout);
    }

    // Repainting a shown window whose visible row is one unbroken 1 Mi-character line.
    {
        chatForm form("peer", "uuid");
        form.resize(kWidth, 570);
        form.show();
        form.ReceivedMessage(QString(1 << 20, QChar('m')));
        QApplication::processEvents();
        const double repaint = medianMs(5, [&] { form.repaint(); });
        chatForm small("peer", "uuid");
        small.resize(kWidth, 570);
        small.show();
        small.ReceivedMessage("See you at six, then.");
        QApplication::processEvents();
        const double repaintSmall = medianMs(5, [&] { small.repaint(); });
        std::printf("repaint of a window showing a 1 Mi-character row: %.2f ms vs one short row %.2f ms (%.1fx)\n",
                    repaint, repaintSmall, repaint / repaintSmall);
    }
    return 0;
}
