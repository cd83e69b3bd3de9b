#include "wrappedtext.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextOption>

namespace {
// Paragraphs this long, and every paragraph of a text this short, keep the
// layout made to measure them, so that their first paint does not lay them
// out again.
const int kKeptParagraph = 2000;

// Whether a paragraph laid out on one line has the advance that measuring it
// alone in the font gives: not where its line hangs trailing spaces before a
// separator, nor with tabs (set by position), soft hyphens or right-to-left
// text (itemized differently).
bool advanceAsAlone(QStringView text, bool last)
{
    if (!last && !text.isEmpty()
        && (text.back().isSpace() || text.back().isMark() || text.back().category() == QChar::Other_Format))
        return false;
    const quint32 bidi = 1u << QChar::DirR | 1u << QChar::DirAL | 1u << QChar::DirAN | 1u << QChar::DirRLE
                         | 1u << QChar::DirRLO | 1u << QChar::DirLRE | 1u << QChar::DirLRO | 1u << QChar::DirPDF
                         | 1u << QChar::DirRLI | 1u << QChar::DirLRI | 1u << QChar::DirFSI | 1u << QChar::DirPDI;
    return std::none_of(text.begin(), text.end(), [bidi](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0xAD || (c.unicode() >= 0x590 && (bidi >> c.direction() & 1))
               || c.isSurrogate();
    });
}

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
      m_leading(QFontMetricsF(font).leading())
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
            m_shapes.push_back({paragraph, false, {}, nullptr, {}});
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

bool WrappedText::hasEmojiLines() const
{
    return std::any_of(m_shapes.begin(), m_shapes.end(), [](const Shape &shape) { return shape.emoji != nullptr; });
}

void WrappedText::measure(Shape &shape)
{
    const Paragraph &p = m_paragraphs[size_t(shape.paragraph)];
    shape.emoji = EmojiText::of(QStringView(m_text).mid(p.from, p.length), m_font);
    if (shape.emoji) {
        shape.advance = shape.emoji->advance();
        shape.emojiLines = shape.emoji->wrap(m_width);
        for (const EmojiText::Line &line : shape.emojiLines)
            shape.heights.push_back(line.height);
        return;
    }
    const bool last = p.from + p.length == m_text.size();
    shape.anywhere = hasLongRun(QStringView(m_text).mid(p.from, p.length + (last ? 0 : 1)), kLongRun);
    std::unique_ptr<QTextLayout> layout = layOut(shape.paragraph, shape.anywhere);
    // The line after the separator belongs to the next paragraph.
    shape.heights.resize(size_t(layout->lineCount() - (last ? 0 : 1)));
    for (size_t i = 0; i < shape.heights.size(); ++i)
        shape.heights[i] = layout->lineAt(int(i)).height();
    if (m_width >= kUnwrapped && shape.heights.size() == 1
        && advanceAsAlone(QStringView(m_text).mid(p.from, p.length), last))
        shape.advance = layout->lineAt(0).horizontalAdvance();
    if (p.length >= kKeptParagraph || m_text.size() <= kKeptParagraph)
        m_layouts[size_t(shape.paragraph)] = std::move(layout);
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
        const Shape &shape = m_shapes[size_t(m_paragraphs[size_t(it->paragraph)].shape)];
        if (shape.emoji) {
            const EmojiText::Line &line = shape.emojiLines[size_t(it->index)];
            shape.emoji->draw(painter, origin + QPointF(0, it->top + line.ascent), line);
        } else {
            layoutOf(it->paragraph).lineAt(it->index).draw(painter, origin);
        }
    }
}
