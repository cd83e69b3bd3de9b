#ifndef BUBBLEMEASURE_H
#define BUBBLEMEASURE_H

#include <functional>
#include <memory>

#include <QFontMetricsF>
#include <QHash>
#include <QSize>
#include <QString>

// The row size a chat text needs. Each line wider than the text width is cut,
// in a working copy, into chunks of as many characters as blanks fit in that
// width; the chunks become lines of their own and are measured in turn, and
// every copy of the cut line elsewhere in the text is cut the same way. A
// line's width is its advance in the font, or for a line with emoji the width
// of its row of blocks as drawn (EmojiText).
//
// The working copy is kept as a list of non-empty lines and runs of empty
// lines, so a line is found without re-splitting the text, runs of empty lines
// cost one step, and each line's width is shaped once. Sizes are those of the
// plain line-by-line walk. Where the walk provably never ends (see
// endsNever()), grows past the largest height a row can have, or needs more
// work than any message deserves, the text is measured by the lines it takes
// when drawn wrapped in the text width.
class BubbleMeasure
{
public:
    BubbleMeasure(const QFont &font, int textMaxWidth, int sideSpace);

    QSize measure(const QString &text);
    // Where the walk gives way to the lines a text takes when drawn wrapped in
    // the text width (plus the pixel the painter is given), `count` may give
    // them (or -1) instead of a layout of the measure's own.
    void setDrawnLines(std::function<qint64()> count) { m_drawnLines = std::move(count); }

    // A line's advance known already (from a layout of it), not shaped again.
    void know(const QString &line, qreal advance) { m_widths.insert(line, advance); }

    int lineSpacing() const { return m_lineSpacing; }
    // Line breaks counted by the last measure(): given plus added ones.
    qint64 breaks() const { return m_breaks; }

private:
    struct Segment
    {
        QString text;    // one non-empty line, or empty for a run of empty lines
        qint64 count;    // 1 for a line, the run's length otherwise
        int length;      // of the text, kept beside it for scanning
        uint hash;       // of the text
    };

    qreal width(const QString &line);
    qreal advance(const QString &line) const;
    qint64 drawnLines(const QString &text) const;
    void measureLines(const QString &text);
    void cutEverywhere(const QString &line, qint64 pieces);
    int longest();
    void index();
    size_t segmentAt(qint64 line) const;
    void append(std::vector<Segment> &out, const QString &text, qint64 count = 1) const;
    void keep(std::vector<Segment> &out, const Segment &seg) const;
    bool endsNever(const QString &line, qint64 at);

    QFont m_font;
    QFontMetricsF m_metrics;
    int m_textWidth;
    int m_sideSpace;
    int m_lineSpacing;
    qreal m_blank;
    int m_chunk;
    QHash<QString, qreal> m_widths;
    std::function<qint64()> m_drawnLines;

    std::vector<Segment> m_segments;
    std::vector<qint64> m_starts;
    qint64 m_breaks = 0;
    int m_maxWidth = 0;
    bool m_endless = false;
    qint64 m_work = 0;
    int m_longest = -1; // of the segments; -1 when not known
};

#endif // BUBBLEMEASURE_H
