#include "wrappedtext.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include "glyphimages.h"

namespace {
// Paragraphs this long keep the layout made to measure them, so that their
// first paint does not lay them out again.
const int kKeptParagraph = 2000;
// Lines laid out one at a time that are kept for drawing again.
const size_t kKeptLines = 512;

// Whether `text` holds an unbreakable run longer than `limit` characters.
bool hasLongRun(QStringView text, int limit)
{
    if (text.size() <= limit)
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text.data(), int(text.size()));
    int previous = 0;
    for (int at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
        if (at - previous > limit)
            return true;
        previous = at;
    }
    return false;
}
} // namespace

WrappedText::WrappedText(const QString &text, const QFont &font, qreal width)
    : m_text(text),
      m_font(font),
      m_width(std::max<qreal>(width, 0)),
      // Lines follow each other with the font's leading between them, as the
      // painter stacks them when it draws a text into a rectangle.
      m_leading(QFontMetricsF(font).leading()),
      m_pieces(PieceAdvances::worthIt(text) ? PieceAdvances::of(font) : nullptr)
{
    QHash<QStringView, int> shapeOf;
    for (int from = 0;;) {
        const int feed = text.indexOf(QLatin1Char('\n'), from);
        const int end = feed < 0 ? text.size() : feed;
        // The line feed is part of the key: a last paragraph has none.
        const QStringView key = QStringView(text).mid(from, end - from + (feed < 0 ? 0 : 1));
        const int paragraph = int(m_paragraphs.size());
        auto it = shapeOf.constFind(key);
        if (it == shapeOf.constEnd()) {
            it = shapeOf.insert(key, int(m_shapes.size()));
            m_shapes.push_back({paragraph, false, {}, {}, {}});
        }
        m_paragraphs.push_back({from, end - from, it.value()});
        if (feed < 0)
            break;
        from = feed + 1;
    }
    m_layouts.resize(m_paragraphs.size());
    for (Shape &shape : m_shapes)
        measure(shape);
    stack();
    for (size_t p = 0; p < m_layouts.size(); ++p) {
        if (m_layouts[p])
            place(int(p));
    }
}

bool WrappedText::wrapsAnywhere() const
{
    return std::any_of(m_shapes.begin(), m_shapes.end(), [](const Shape &shape) { return shape.anywhere; });
}

bool WrappedText::wrappedFromPieces() const
{
    return std::any_of(m_shapes.begin(), m_shapes.end(), [](const Shape &shape) { return !shape.ends.empty(); });
}

void WrappedText::measure(Shape &shape)
{
    if (wrapLines(shape))
        return;
    const Paragraph &p = m_paragraphs[size_t(shape.paragraph)];
    const bool last = p.from + p.length == m_text.size();
    shape.anywhere = hasLongRun(QStringView(m_text).mid(p.from, p.length + (last ? 0 : 1)), kLongRun);
    std::unique_ptr<QTextLayout> layout = layOut(shape.paragraph, shape.anywhere);
    // The line after the separator belongs to the next paragraph.
    shape.heights.resize(size_t(layout->lineCount() - (last ? 0 : 1)));
    for (size_t i = 0; i < shape.heights.size(); ++i)
        shape.heights[i] = layout->lineAt(int(i)).height();
    if (p.length >= kKeptParagraph)
        m_layouts[size_t(shape.paragraph)] = std::move(layout);
}

bool WrappedText::wrapLines(Shape &shape)
{
    const Paragraph &p = m_paragraphs[size_t(shape.paragraph)];
    if (!m_pieces || p.length == 0)
        return false;
    const bool last = p.from + p.length == m_text.size();
    if (!m_pieces->wrap(QStringView(m_text).mid(p.from, p.length), !last, m_width, shape.ends, shape.cuts)) {
        shape.ends.clear();
        return false;
    }
    // Every character comes from the font's own face or from one no taller:
    // all lines are as high as one of them, bar the one the separator may raise.
    const QChar sample = m_text.at(p.from);
    shape.heights.assign(shape.ends.size(), sampleHeight(sample, false));
    if (!last)
        shape.heights.back() = sampleHeight(sample, true);
    return true;
}

qreal WrappedText::sampleHeight(QChar sample, bool separated)
{
    qreal &height = m_heights[separated ? 1 : 0];
    if (height < 0) {
        QTextLayout layout(separated ? QString(sample) + QChar(QChar::LineSeparator) : QString(sample), m_font);
        QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(m_width);
        layout.endLayout();
        height = line.height();
        m_ascents[separated ? 1 : 0] = line.ascent();
    }
    return height;
}

const WrappedText::DrawnLine &WrappedText::drawnLine(int index, bool copies) const
{
    if (m_drawnLines.size() >= kKeptLines && m_drawnLines.find(index) == m_drawnLines.end())
        m_drawnLines.clear();
    DrawnLine &drawn = m_drawnLines[index];
    if (drawn.layout || (copies && !drawn.glyphs.empty()))
        return drawn;
    const Line &line = m_lines[size_t(index)];
    const Paragraph &p = m_paragraphs[size_t(line.paragraph)];
    const Shape &shape = m_shapes[size_t(p.shape)];
    const std::vector<int> &ends = shape.ends;
    const int from = line.index == 0 ? 0 : ends[size_t(line.index) - 1];
    const int to = ends[size_t(line.index)];
    const bool separated = line.index + 1 == int(ends.size()) && p.from + p.length < m_text.size();
    std::vector<int> cuts; // where the whole starts items within the line
    for (auto cut = std::upper_bound(shape.cuts.begin(), shape.cuts.end(), from);
         cut != shape.cuts.end() && *cut < to; ++cut)
        cuts.push_back(*cut - from);
    // Glyphs Qt would shape anew on every layout are placed from the pieces.
    if (copies && m_pieces->glyphRuns(QStringView(m_text).mid(p.from + from, to - from), cuts, drawn.glyphs)) {
        drawn.ascent = m_ascents[separated ? 1 : 0];
        return drawn;
    }
    QString text = m_text.mid(p.from + from, to - from);
    if (separated)
        text += QChar(QChar::LineSeparator);
    drawn.layout = std::make_unique<QTextLayout>(text, m_font);
    // Ranges of a format that changes nothing, each starting an item.
    QVector<QTextLayout::FormatRange> ranges;
    for (int cut : cuts)
        ranges.push_back({cut, to - from - cut, QTextCharFormat()});
    if (!ranges.isEmpty())
        drawn.layout->setFormats(ranges);
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::NoWrap);
    drawn.layout->setTextOption(option);
    drawn.layout->setCacheEnabled(true);
    drawn.layout->beginLayout();
    QTextLine made = drawn.layout->createLine();
    made.setLineWidth(m_width);
    made.setPosition(QPointF(0, line.top));
    drawn.layout->endLayout();
    return drawn;
}

std::unique_ptr<QTextLayout> WrappedText::layOut(int paragraph, bool anywhere) const
{
    const Paragraph &p = m_paragraphs[size_t(paragraph)];
    QString text = m_text.mid(p.from, p.length);
    // The separator that follows in the whole text, as the painter has it.
    if (p.from + p.length < m_text.size())
        text += QChar::LineSeparator;
    auto layout = std::make_unique<QTextLayout>(text, m_font);
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine())
        line.setLineWidth(m_width);
    layout->endLayout();
    return layout;
}

void WrappedText::place(int paragraph) const
{
    const Paragraph &p = m_paragraphs[size_t(paragraph)];
    const int count = int(m_shapes[size_t(p.shape)].heights.size());
    for (int i = 0; i < count; ++i)
        m_layouts[size_t(paragraph)]->lineAt(i).setPosition(QPointF(0, m_lines[size_t(p.firstLine + i)].top));
}

void WrappedText::stack()
{
    m_lines.clear();
    qreal y = -m_leading;
    for (size_t p = 0; p < m_paragraphs.size(); ++p) {
        Paragraph &paragraph = m_paragraphs[p];
        paragraph.firstLine = int(m_lines.size());
        int index = 0;
        for (qreal height : m_shapes[size_t(paragraph.shape)].heights) {
            y += m_leading;
            m_lines.push_back({y, int(p), index++});
            y += height;
        }
    }
    m_height = m_lines.empty() ? 0 : y;
}

QTextLayout &WrappedText::layoutOf(int paragraph) const
{
    std::unique_ptr<QTextLayout> &layout = m_layouts[size_t(paragraph)];
    if (!layout) {
        layout = layOut(paragraph, m_shapes[size_t(m_paragraphs[size_t(paragraph)].shape)].anywhere);
        place(paragraph);
    }
    return *layout;
}

void WrappedText::drawLine(QPainter *painter, const QPointF &origin, int index) const
{
    const DrawnLine &drawn = drawnLine(index, GlyphImages::canCopyFor(painter));
    if (drawn.layout) {
        drawn.layout->lineAt(0).draw(painter, origin);
        return;
    }
    const QPointF baseline = origin + QPointF(0, m_lines[size_t(index)].top + drawn.ascent);
    for (const PieceAdvances::FaceGlyphs &glyphs : drawn.glyphs) {
        if (glyphs.colourBitmaps)
            GlyphImages::draw(painter, baseline, glyphs.run);
        else
            painter->drawGlyphRun(baseline, glyphs.run);
    }
}

void WrappedText::draw(QPainter *painter, const QRectF &area, const QRectF &exposed) const
{
    const QPointF origin(area.x(), area.y() + (area.height() - m_height) / 2);
    const qreal from = exposed.top() - origin.y();
    const qreal to = exposed.bottom() - origin.y();
    // From the line before the first one whose bottom reaches the exposed
    // area to the line after the last one that starts in it: glyphs may
    // reach a little past their line.
    auto it = std::upper_bound(m_lines.begin(), m_lines.end(), from,
                               [](qreal y, const Line &line) { return y < line.top; });
    it -= std::min<std::ptrdiff_t>(it - m_lines.begin(), 2);
    auto last = std::upper_bound(it, m_lines.end(), to, [](qreal y, const Line &line) { return y < line.top; });
    if (last != m_lines.end())
        ++last;
    for (; it != last; ++it) {
        if (m_shapes[size_t(m_paragraphs[size_t(it->paragraph)].shape)].ends.empty())
            layoutOf(it->paragraph).lineAt(it->index).draw(painter, origin);
        else
            drawLine(painter, origin, int(it - m_lines.begin()));
    }
}
