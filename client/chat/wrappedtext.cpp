#include "wrappedtext.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextOption>

namespace {
// Where each unbreakable run longer than `limit` characters starts, in order.
std::vector<int> longRunStarts(const QString &text, int limit)
{
    std::vector<int> starts;
    if (text.size() <= limit)
        return starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    int previous = 0;
    for (int at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
        if (at - previous > limit)
            starts.push_back(previous);
        previous = at;
    }
    return starts;
}
} // namespace

WrappedText::WrappedText(const QString &text, const QFont &font, qreal width, QPaintDevice *device)
{
    m_width = std::max<qreal>(width, 0);
    m_size = text.size();
    // Lines follow each other with the font's leading between them, as the
    // painter stacks them when it draws a text into a rectangle.
    m_leading = (device ? QFontMetricsF(font, device) : QFontMetricsF(font)).leading();
    qreal y = -m_leading;

    const std::vector<int> runs = longRunStarts(text, kLongRun);
    if (runs.empty()) {
        layOut(text, font, device, false, y);
    } else {
        // Consecutive lines of the same kind share one layout.
        auto run = runs.begin();
        int blockFrom = 0;
        bool blockAnywhere = false;
        for (int from = 0;;) {
            const int feed = text.indexOf(QLatin1Char('\n'), from);
            const int end = feed < 0 ? text.size() : feed;
            while (run != runs.end() && *run < from)
                ++run;
            const bool anywhere = run != runs.end() && *run < end;
            if (from > 0 && anywhere != blockAnywhere) {
                layOut(text.mid(blockFrom, from - 1 - blockFrom), font, device, blockAnywhere, y);
                blockFrom = from;
            }
            blockAnywhere = anywhere;
            if (feed < 0)
                break;
            from = feed + 1;
        }
        layOut(text.mid(blockFrom), font, device, blockAnywhere, y);
    }
    m_height = m_lines.empty() ? 0 : y;
}

void WrappedText::layOut(const QString &text, const QFont &font, QPaintDevice *device, bool anywhere, qreal &y)
{
    auto layout = std::make_unique<QTextLayout>(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator),
                                                font, device);
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const int block = int(m_blocks.size());
    int index = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(m_width);
        y += m_leading;
        line.setPosition(QPointF(0, y));
        m_lines.push_back({y, block, index++});
        y += line.height();
    }
    layout->endLayout();
    m_blocks.push_back(std::move(layout));
}

void WrappedText::draw(QPainter *painter, const QRectF &area, const QRectF &exposed) const
{
    const QPointF origin(area.x(), area.y() + (area.height() - m_height) / 2);
    const qreal from = exposed.top() - origin.y();
    const qreal to = exposed.bottom() - origin.y();
    // First line whose bottom reaches the exposed area.
    auto it = std::upper_bound(m_lines.begin(), m_lines.end(), from,
                               [](qreal y, const Line &line) { return y < line.top; });
    if (it != m_lines.begin())
        --it;
    for (; it != m_lines.end() && it->top <= to; ++it)
        m_blocks[size_t(it->block)]->lineAt(it->index).draw(painter, origin);
}
