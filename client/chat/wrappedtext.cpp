#include "wrappedtext.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

WrappedText::WrappedText(const QString &text, const QFont &font, qreal width, QPaintDevice *device)
    : m_layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font, device)
{
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    m_width = std::max<qreal>(width, 0);

    // Lines follow each other with the font's leading between them, as the
    // painter stacks them when it draws a text into a rectangle.
    const qreal leading = (device ? QFontMetricsF(font, device) : QFontMetricsF(font)).leading();
    qreal y = -leading;
    m_layout.beginLayout();
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(m_width);
        y += leading;
        line.setPosition(QPointF(0, y));
        m_lineTops.push_back(y);
        y += line.height();
    }
    m_layout.endLayout();
    m_height = m_lineTops.empty() ? 0 : y;
}

void WrappedText::draw(QPainter *painter, const QRectF &area, const QRectF &exposed) const
{
    const QPointF origin(area.x(), area.y() + (area.height() - m_height) / 2);
    const qreal from = exposed.top() - origin.y();
    const qreal to = exposed.bottom() - origin.y();
    // First line whose bottom reaches the exposed area.
    int i = int(std::upper_bound(m_lineTops.begin(), m_lineTops.end(), from) - m_lineTops.begin());
    i = std::max(i - 1, 0);
    for (; i < lineCount() && m_lineTops[size_t(i)] <= to; ++i)
        m_layout.lineAt(i).draw(painter, origin);
}
