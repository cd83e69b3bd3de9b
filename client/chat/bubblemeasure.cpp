/*
 * Estimates a chat bubble's size for a text: width is the widest line, capped at the text budget,
 * plus side space, and height is the line spacing times three more than the line breaks. One-line
 * text is measured in a single pass; text with feeds goes through measureLines, which keeps the
 * lines as segments numbered through m_starts. A line wider than the budget is replaced, wherever
 * its text occurs, by chunks of m_chunk characters, and later lines are renumbered past the added
 * ones. Line widths are cached by text in m_widths across calls.
 */
#include "bubblemeasure.h"

#include <algorithm>

#include <QStringMatcher>
#include <QWidget>

BubbleMeasure::BubbleMeasure(const QFont &font, int textMaxWidth, int sideSpace)
    : m_metrics(font),
      // A budget below one pixel would divide by zero.
      m_textWidth(std::max(textMaxWidth, 1)),
      m_sideSpace(sideSpace),
      m_lineSpacing(int(m_metrics.lineSpacing())),
      m_blank(m_metrics.horizontalAdvance(QLatin1Char(' ')))
{
    // Blanks that fit the budget, used as characters per chunk: a 300-pixel budget with 4-pixel
    // blanks gives 75; with zero-width blanks the budget itself is the count.
    m_chunk = m_blank > 0 ? std::max(int(m_textWidth / m_blank), 1) : m_textWidth;
}

qreal BubbleMeasure::width(const QString &line)
{
    // Empty lines are neither measured nor cached.
    if (line.isEmpty())
        return 0;
    auto it = m_widths.constFind(line);
    if (it != m_widths.constEnd())
        return it.value();
    const qreal w = m_metrics.horizontalAdvance(line);
    // The width stays cached, so a line repeated in this text or a later one is measured once.
    m_widths.insert(line, w);
    return w;
}

QSize BubbleMeasure::measure(const QString &text)
{
    const qint64 feeds = text.count(QLatin1Char('\n'));
    int measured = 0;
    if (feeds == 0) {
        const qreal exact = m_metrics.horizontalAdvance(text);
        m_breaks = 0;
        // Example: a 750-pixel line with a 300-pixel budget gives 2 breaks and width 300; within
        // the budget breaks stay 0.
        measured = int(exact);
        if (measured > m_textWidth) {
            m_breaks = qint64(exact / m_textWidth);
            measured = m_textWidth;
        }
    } else {
        measureLines(text);
        measured = m_maxWidth;
    }
    // With 20-pixel spacing and 2 breaks the height is (2 + 3) × 20 = 100; the wide type and the
    // cap keep huge texts from overflowing.
    const qint64 height = std::min<qint64>((m_breaks + 3) * m_lineSpacing, QWIDGETSIZE_MAX);
    return QSize(measured + m_sideSpace, int(height));
}

void BubbleMeasure::append(std::vector<Segment> &out, const QString &text, qint64 count) const
{
    if (count <= 0)
        return;
    // Consecutive empty lines merge into one segment that counts them; a non-empty line always
    // starts a segment of its own.
    if (text.isEmpty() && !out.empty() && out.back().text.isEmpty())
        out.back().count += count;
    else
        out.push_back({text, text.isEmpty() ? count : 1});
}

void BubbleMeasure::index()
{
    // Each start is the number of the segment's first line: counts 1, 3, 1 give starts 0, 1, 4.
    m_starts.resize(m_segments.size());
    qint64 line = 0;
    for (size_t k = 0; k < m_segments.size(); ++k) {
        m_starts[k] = line;
        line += m_segments[k].count;
    }
}

size_t BubbleMeasure::segmentAt(qint64 line) const
{
    auto it = std::upper_bound(m_starts.begin(), m_starts.end(), line);
    return size_t(it - m_starts.begin()) - 1;
}

void BubbleMeasure::measureLines(const QString &text)
{
    m_segments.clear();
    // Splits at every feed; a trailing feed yields a final empty line, so n feeds give n + 1
    // lines.
    for (int from = 0;;) {
        const int feed = text.indexOf(QLatin1Char('\n'), from);
        append(m_segments, text.mid(from, feed < 0 ? -1 : feed - from));
        if (feed < 0)
            break;
        from = feed + 1;
    }
    index();

    // Breaks start as the feed count and grow as wide lines are cut, which extends the loop below
    // over the added lines.
    m_breaks = text.count(QLatin1Char('\n'));
    m_maxWidth = 0;
    // The most breaks the height cap allows.
    const qint64 heightCap = QWIDGETSIZE_MAX / std::max(m_lineSpacing, 1);
    size_t k = 0;
    for (qint64 i = 0; i <= m_breaks;) {
        // k only moves forward as i grows, except after a cut, where the segments change and k is
        // looked up again.
        while (k + 1 < m_segments.size() && m_starts[k + 1] <= i)
            ++k;
        if (k >= m_segments.size() || m_starts[k] > i)
            break; // cannot happen: cutting adds at least as many lines as it counts
        const Segment &seg = m_segments[k];
        if (seg.text.isEmpty()) {
            // Empty lines are narrow and change nothing: step over the run.
            i = m_starts[k] + seg.count;
            continue;
        }
        const qreal lw = width(seg.text);
        if (lw > m_textWidth) {
            const qint64 pieces =
                qint64((m_blank * double(qint64(lw / m_textWidth) + i) + lw) / m_textWidth);
            const QString line = seg.text;
            cutEverywhere(line, pieces);
            m_breaks += pieces;
            m_maxWidth = m_textWidth;
            if (m_breaks + 3 > heightCap)
                break; // the row is as high as a widget can be
            // The segments were renumbered and line i now holds the first chunk, so the walk
            // resumes at the line after it.
            k = segmentAt(i + 1);
        } else {
            // Fitting lines only widen the maximum.
            m_maxWidth = std::max(m_maxWidth, int(lw));
        }
        ++i;
    }
}

void BubbleMeasure::cutEverywhere(const QString &line, qint64 pieces)
{
    // The replacement: pieces chunks of m_chunk characters, each ending a line.
    // Chunks past the end of the line are empty.
    const qint64 filled = std::min<qint64>(pieces, (line.size() + m_chunk - 1) / m_chunk);
    QStringList chunks;
    for (qint64 j = 0; j < filled; ++j)
        chunks << line.mid(int(j * m_chunk), m_chunk);

    const QStringMatcher matcher(line);
    std::vector<Segment> out;
    out.reserve(m_segments.size() + 2);
    for (Segment &seg : m_segments) {
        // Segments shorter than line cannot hold it and skip the search; longer ones are searched
        // for it as a substring.
        int at = seg.text.size() >= line.size() ? matcher.indexIn(seg.text) : -1;
        if (at < 0) {
            append(out, seg.text, seg.count);
            continue;
        }
        int from = 0;
        while (at >= 0) {
            // Text before each occurrence joins the first chunk; text after the last one goes on
            // as its own segment.
            append(out, seg.text.mid(from, at - from) + chunks.first());
            for (int j = 1; j < chunks.size(); ++j)
                append(out, chunks.at(j));
            append(out, QString(), pieces - filled);
            from = at + line.size();
            at = matcher.indexIn(seg.text, from);
        }
        append(out, seg.text.mid(from));
    }
    // Reindexing after the swap lets segmentAt see the new numbering.
    m_segments.swap(out);
    index();
}
