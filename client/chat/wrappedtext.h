#ifndef WRAPPEDTEXT_H
#define WRAPPEDTEXT_H

#include <memory>
#include <vector>

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>

class QPainter;
class QPaintDevice;

// A text laid out once, wrapped at word boundaries (anywhere where a word does
// not fit) in a given width, the way the painter wraps a text in a rectangle.
// Drawing touches only the lines that meet the area being painted, so a long
// row costs the same to repaint as a short one.
//
// Line breaking rescans the rest of an unbreakable run for every line it
// fills from that run, which is quadratic in the run's length. Lines (between
// line feeds) holding a run longer than kLongRun characters are therefore laid
// out on their own and wrapped anywhere: a run that long starts its own line
// and is broken anywhere in either mode, so only the words sharing a line with
// it may break differently. Other texts are laid out as one, as the painter does.
class WrappedText
{
public:
    static const int kLongRun = 1000;

    WrappedText(const QString &text, const QFont &font, qreal width, QPaintDevice *device = nullptr);

    // Height of all lines, spacing between them included.
    qreal height() const { return m_height; }
    int lineCount() const { return int(m_lines.size()); }
    qreal width() const { return m_width; }
    // Characters held, for cache accounting.
    int size() const { return m_size; }

    // Draws the text vertically centred in `area` (left-aligned), only the
    // lines that meet `exposed`.
    void draw(QPainter *painter, const QRectF &area, const QRectF &exposed) const;

private:
    struct Line
    {
        qreal top;
        int block; // index into m_blocks
        int index; // line of that block
    };

    void layOut(const QString &text, const QFont &font, QPaintDevice *device, bool anywhere, qreal &y);

    std::vector<std::unique_ptr<QTextLayout>> m_blocks;
    std::vector<Line> m_lines;
    qreal m_leading = 0;
    qreal m_height = 0;
    qreal m_width = 0;
    int m_size = 0;
};

#endif // WRAPPEDTEXT_H
