#include "bubblemeasure.h"

#include <algorithm>

#include <QStringMatcher>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

#include "emojitext.h"

BubbleMeasure::BubbleMeasure(const QFont &font, int textMaxWidth, int sideSpace)
    : m_font(font),
      m_metrics(font),
      // A budget below one pixel would divide by zero.
      m_textWidth(std::max(textMaxWidth, 1)),
      m_sideSpace(sideSpace),
      m_lineSpacing(int(m_metrics.lineSpacing())),
      m_blank(m_metrics.horizontalAdvance(QLatin1Char(' ')))
{
    m_chunk = m_blank > 0 ? std::max(int(m_textWidth / m_blank), 1) : m_textWidth;
}

qreal BubbleMeasure::advance(const QString &line) const
{
    // A line with emoji is as wide as its row of blocks drawn.
    if (const std::shared_ptr<const EmojiText> emoji = EmojiText::of(line, m_font))
        return emoji->advance();
    // Qt measures in 26.6 fixed point, which overflows past about 33 million
    // pixels: a line of millions of characters is summed in pieces instead.
    constexpr int kPiece = 1 << 16;
    if (line.size() <= kPiece)
        return m_metrics.horizontalAdvance(line);
    qreal sum = 0;
    int at = 0;
    while (at < line.size()) {
        int length = std::min(kPiece, line.size() - at);
        if (at + length < line.size() && line.at(at + length - 1).isHighSurrogate())
            --length; // keep a surrogate pair whole
        sum += m_metrics.horizontalAdvance(line.mid(at, length));
        at += length;
    }
    return sum;
}

qreal BubbleMeasure::width(const QString &line)
{
    if (line.isEmpty())
        return 0;
    auto it = m_widths.constFind(line);
    if (it != m_widths.constEnd())
        return it.value();
    const qreal w = advance(line);
    m_widths.insert(line, w);
    return w;
}

QSize BubbleMeasure::measure(const QString &text)
{
    const qint64 feeds = text.count(QLatin1Char('\n'));
    int measured = 0;
    if (feeds == 0) {
        const qreal exact = width(text);
        m_breaks = 0;
        measured = int(exact);
        if (measured > m_textWidth) {
            m_breaks = qint64(exact / m_textWidth);
            measured = m_textWidth;
        }
    } else {
        measureLines(text);
        if (m_endless) {
            const qint64 given = m_drawnLines ? m_drawnLines() : -1;
            m_breaks = std::max((given >= 0 ? given : drawnLines(text)) - 1, feeds);
            m_maxWidth = m_textWidth;
        }
        measured = m_maxWidth;
    }
    const qint64 height = std::min<qint64>((m_breaks + 3) * m_lineSpacing, QWIDGETSIZE_MAX);
    return QSize(measured + m_sideSpace, int(height));
}

void BubbleMeasure::append(std::vector<Segment> &out, const QString &text, qint64 count) const
{
    if (count <= 0)
        return;
    if (text.isEmpty())
        keep(out, {text, count, 0, 0});
    else
        out.push_back({text, 1, text.size(), qHash(text)});
}

void BubbleMeasure::keep(std::vector<Segment> &out, const Segment &seg) const
{
    if (seg.text.isEmpty() && !out.empty() && out.back().text.isEmpty())
        out.back().count += seg.count;
    else
        out.push_back(seg);
}

void BubbleMeasure::index()
{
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

qint64 BubbleMeasure::drawnLines(const QString &text) const
{
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(lines, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qint64 count = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(m_textWidth + 1); // as painted: one pixel past the truncated width
        ++count;
    }
    layout.endLayout();
    return count;
}

// Visiting line `at`, which is `line`: wider than the text width and no longer
// than one chunk, so cutting it turns every copy of it into `line` followed by
// K >= 1 line feeds (K = the piece count, at least wider-than-T = 1).
// Claim: the walk never ends if
//   (a) every non-empty line of the copy is `line` itself, or is narrow (not
//       wider than the text width) and does not contain `line`, and
//   (b) exactly one copy of `line` lies before line `at`.
// Proof by induction. Cutting at `at` turns every copy into `line` plus K empty
// lines and adds K to the break count B; nothing else changes, so (a) still
// holds. The single earlier copy grows by K lines, which moves the visited copy
// from `at` to at + K; since at <= B it is at most B + K, the new count, so the
// walk reaches it again. The lines passed on the way are empty or narrow: they
// change neither the copy nor B (the width is already the full text width).
// At that visit exactly one copy still lies before it, so (a) and (b) hold
// again, and the walk cuts without end.
bool BubbleMeasure::endsNever(const QString &line, qint64 at)
{
    qint64 before = 0;
    const QStringMatcher matcher(line);
    for (size_t k = 0; k < m_segments.size(); ++k) {
        const Segment &seg = m_segments[k];
        ++m_work;
        if (seg.text.isEmpty())
            continue;
        if (seg.text == line) {
            if (m_starts[k] < at && ++before > 1)
                return false;
            continue;
        }
        if (width(seg.text) > m_textWidth)
            return false;
        if (seg.text.size() > line.size() && matcher.indexIn(seg.text) >= 0)
            return false;
    }
    return before == 1;
}

void BubbleMeasure::measureLines(const QString &text)
{
    m_endless = false;
    m_work = 0;
    // Beyond this much work (segments visited or rebuilt) a text is given its
    // drawn height instead: no message needs it, and the walk must not hang.
    const qint64 workBudget = 4000000 + 64 * qint64(text.size());
    m_segments.clear();
    m_longest = -1;
    for (int from = 0;;) {
        const int feed = text.indexOf(QLatin1Char('\n'), from);
        append(m_segments, text.mid(from, feed < 0 ? -1 : feed - from));
        if (feed < 0)
            break;
        from = feed + 1;
    }
    index();

    m_breaks = text.count(QLatin1Char('\n'));
    m_maxWidth = 0;
    const qint64 heightCap = QWIDGETSIZE_MAX / std::max(m_lineSpacing, 1);
    size_t k = 0;
    for (qint64 i = 0; i <= m_breaks;) {
        while (k + 1 < m_segments.size() && m_starts[k + 1] <= i)
            ++k;
        if (k >= m_segments.size() || m_starts[k] > i)
            break; // cannot happen: cutting adds at least as many lines as it counts
        const Segment &seg = m_segments[k];
        ++m_work;
        if (seg.text.isEmpty()) {
            // Empty lines are narrow and change nothing: step over the run.
            i = m_starts[k] + seg.count;
            continue;
        }
        const qreal lw = width(seg.text);
        if (lw > m_textWidth) {
            if ((seg.text.size() <= m_chunk && endsNever(seg.text, i)) || m_work > workBudget) {
                m_endless = true;
                break;
            }
            const qint64 pieces =
                qint64((m_blank * double(qint64(lw / m_textWidth) + i) + lw) / m_textWidth);
            const QString line = seg.text;
            cutEverywhere(line, pieces);
            m_breaks += pieces;
            m_maxWidth = m_textWidth;
            if (m_breaks + 3 > heightCap) {
                // Past the largest height a row can have the walk's answer
                // cannot be given; the height the text is drawn in can.
                m_endless = true;
                break;
            }
            k = segmentAt(i + 1);
        } else {
            m_maxWidth = std::max(m_maxWidth, int(lw));
        }
        ++i;
    }
}

int BubbleMeasure::longest()
{
    if (m_longest < 0) {
        m_longest = 0;
        for (const Segment &seg : m_segments)
            m_longest = std::max(m_longest, seg.length);
    }
    return m_longest;
}

void BubbleMeasure::cutEverywhere(const QString &line, qint64 pieces)
{
    if (line.size() <= m_chunk && longest() <= line.size()) {
        // No segment holds the line inside, and it is one chunk: each copy
        // stays, followed by `pieces` empty lines (the chunks after the first
        // and the empty rest of the line). Segments are added only empty.
        m_work += qint64(m_segments.size());
        const uint hash = qHash(line);
        for (size_t k = m_segments.size(); k-- > 0;) {
            const Segment &seg = m_segments[k];
            if (seg.length != line.size() || seg.hash != hash || seg.text != line)
                continue;
            if (k + 1 < m_segments.size() && m_segments[k + 1].text.isEmpty())
                m_segments[k + 1].count += pieces;
            else
                m_segments.insert(m_segments.begin() + std::ptrdiff_t(k) + 1, {QString(), pieces, 0, 0});
        }
        index();
        return;
    }
    m_longest = -1;
    // The replacement: pieces chunks of m_chunk characters, each ending a line.
    // Chunks past the end of the line are empty.
    const qint64 filled = std::min<qint64>(pieces, (line.size() + m_chunk - 1) / m_chunk);
    QStringList chunks;
    for (qint64 j = 0; j < filled; ++j)
        chunks << line.mid(int(j * m_chunk), m_chunk);

    const QStringMatcher matcher(line);
    m_work += qint64(m_segments.size());
    // Where the line is a whole segment, found by its hash; whether it also
    // occurs inside a longer one.
    const uint hash = qHash(line);
    std::vector<size_t> whole;
    bool inside = false;
    for (size_t k = 0; k < m_segments.size() && !inside; ++k) {
        const Segment &seg = m_segments[k];
        if (seg.length == line.size() && seg.hash == hash && seg.text == line)
            whole.push_back(k);
        else if (seg.length > line.size())
            inside = matcher.indexIn(seg.text) >= 0;
    }
    if (!inside) {
        // Each copy is a line of its own: put the chunks, the empty lines and
        // the empty rest of the line in its place.
        std::vector<Segment> replacement;
        for (const QString &chunk : chunks)
            append(replacement, chunk);
        append(replacement, QString(), pieces - filled + 1);
        for (auto k = whole.rbegin(); k != whole.rend(); ++k) {
            m_segments.erase(m_segments.begin() + std::ptrdiff_t(*k));
            m_segments.insert(m_segments.begin() + std::ptrdiff_t(*k), replacement.begin(), replacement.end());
        }
        index();
        return;
    }

    std::vector<Segment> out;
    out.reserve(m_segments.size() + 2);
    for (Segment &seg : m_segments) {
        int at = seg.text.size() >= line.size() ? matcher.indexIn(seg.text) : -1;
        if (at < 0) {
            keep(out, seg);
            continue;
        }
        int from = 0;
        while (at >= 0) {
            append(out, seg.text.mid(from, at - from) + chunks.first());
            for (int j = 1; j < chunks.size(); ++j)
                append(out, chunks.at(j));
            append(out, QString(), pieces - filled);
            from = at + line.size();
            at = matcher.indexIn(seg.text, from);
        }
        append(out, seg.text.mid(from));
    }
    m_segments.swap(out);
    index();
}
