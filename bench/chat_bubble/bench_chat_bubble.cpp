// Measures how long a chat row takes to size, for texts a peer may send,
// against the plain line walk (which splits the whole working copy again for
// every line) measured in the same run.
//   QT_QPA_PLATFORM=offscreen build/bin/bench_chat_bubble [repeats]
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include "bubblemeasure.h"
#include "linewalk.h"
#include "qnchatmessage.h"
#include "medianms.h"
#include "sharedlook.h"

namespace {
const int kWidth = 770;
const int kSide = 174;

// Deterministic words, so every line (and every chunk of one) differs.
struct Words
{
    quint32 state = 12345;
    quint32 next() { return state = state * 1103515245u + 12345u; }
    QString latin()
    {
        QString w;
        const int len = 2 + int(next() >> 16) % 8;
        for (int i = 0; i < len; ++i)
            w += QChar('a' + int(next() >> 16) % 26);
        return w;
    }
    QString cjk(int n)
    {
        QString w;
        for (int i = 0; i < n; ++i)
            w += QChar(0x4E00 + int(next() >> 8) % 20000);
        return w;
    }
};

// About 64 KiB of UTF-8 in 2,000 lines: mostly short latin lines, every
// tenth one too wide for the bubble, every seventh in CJK.
QString manyLines()
{
    Words words;
    QStringList lines;
    for (int i = 0; i < 2000; ++i) {
        QString line;
        if (i % 7 == 3) {
            line = words.cjk(i % 10 == 3 ? 48 : 10);
        } else {
            const int target = i % 10 == 0 ? 100 : 19;
            while (line.size() < target)
                line += words.latin() + ' ';
        }
        lines << line;
    }
    return lines.join('\n');
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    SharedLook::setUp();
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QNChatMessage probe;
    probe.ensurePolished();
    const QFont font = probe.font();
    Words words;

    struct Case
    {
        const char *name;
        QString text;
        qint64 referenceSteps; // the plain walk gives up after this many lines
    };
    const QString many = manyLines();
    const QString longCjk = words.cjk(21845); // 64 KiB of UTF-8
    const QString equalWide = words.cjk(40);
    QStringList wideLines, sameWide;
    for (int i = 0; i < 540; ++i) {
        wideLines << words.cjk(40);
        sameWide << equalWide;
    }
    const std::vector<Case> cases = {
        {"64 KiB, 2,000 lines", many, 1 << 30},
        {"one long CJK line", longCjk, 1 << 30},
        {"short line + long CJK line", "hi\n" + longCjk, 1 << 30},
        {"540 different wide CJK lines", wideLines.join('\n'), 1 << 30},
        {"two equal wide lines (never ends)", equalWide + "\n" + equalWide, 20000},
        {"540 equal wide lines (never ends)", sameWide.join('\n'), 3000},
    };

    std::printf("%-36s %9s %12s %12s %10s\n", "text", "UTF-8 B", "fast ms", "plain ms", "plain/fast");
    for (const Case &c : cases) {
        QSize fastSize, plainSize;
        const double plain = medianMs(std::min(repeats, 3), [&] {
            plainSize = lineWalkMeasure(font, kWidth - kSide, kSide, c.text, c.referenceSteps);
        });
        const double fast = medianMs(repeats, [&] {
            fastSize = BubbleMeasure(font, kWidth - kSide, kSide).measure(c.text);
        });
        std::printf("%-36s %9d %12.3f %12.3f %10.1f  %s\n", c.name, int(c.text.toUtf8().size()), fast, plain,
                    plain / fast,
                    !plainSize.isValid() ? "(plain walk gave up)"
                                         : fastSize == plainSize ? "same size" : "SIZES DIFFER");
        std::fflush(stdout);
    }

    // Appending to and painting a window of many rows: bench_chat_rows.
    const double baseAppend =
        medianMs(repeats, [&] { BubbleMeasure(font, kWidth - kSide, kSide).measure("See you at six, then."); });
    const double plain = medianMs(std::min(repeats, 3), [&] { lineWalkMeasure(font, kWidth - kSide, kSide, many); });
    std::printf("plain walk of the 2,000-line text alone: %.3f ms (%.1f x measuring a short row)\n", plain,
                plain / baseAppend);
    return 0;
}
