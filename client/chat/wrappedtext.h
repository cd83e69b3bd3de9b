#ifndef WRAPPEDTEXT_H
#define WRAPPEDTEXT_H

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <vector>

class QPainter;
class QPaintDevice;

// A text laid out once, wrapped at word boundaries (anywhere where a word does
// not fit) in a given width, the way the painter wraps a text in a rectangle.
// Drawing touches only the lines that meet the area being painted, so a long
// row costs the same to repaint as a short one.
class WrappedText
{
public:
    WrappedText(const QString &text, const QFont &font, qreal width, QPaintDevice *device = nullptr);

    // Height of all lines, spacing between them included.
    qreal height() const { return m_height; }
    int lineCount() const { return int(m_lineTops.size()); }
    qreal width() const { return m_width; }
    // Characters held, for cache accounting.
    int size() const { return m_layout.text().size(); }

    // Draws the text vertically centred in `area` (left-aligned), only the
    // lines that meet `exposed`.
    void draw(QPainter *painter, const QRectF &area, const QRectF &exposed) const;

private:
    QTextLayout m_layout;
    std::vector<qreal> m_lineTops;
    qreal m_height = 0;
    qreal m_width = 0;
};

#endif // WRAPPEDTEXT_H
