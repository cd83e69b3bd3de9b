#ifndef WRAPPEDTEXT_H
#define WRAPPEDTEXT_H

#include <memory>
#include <unordered_map>
#include <vector>

#include <QFont>
#include <QGlyphRun>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include "pieceadvances.h"

class QPainter;

// A text wrapped at word boundaries (anywhere where a word does not fit) in a
// given width, the way the painter wraps a text in a rectangle. The height of
// every line is known from the start; the lines themselves are laid out when
// first drawn, a paragraph (text between line feeds) at a time, so a long row
// costs the same to paint as a short one. Measuring keeps nothing but the
// line heights (and the layouts of long paragraphs), and lays identical
// paragraphs out once.
//
// Each paragraph is laid out with the line separator that follows it in the
// whole text, so its lines are those of the whole text laid out at once.
// In a long text, or one with emoji, paragraphs that PieceAdvances can wrap
// are wrapped by it, and each of their lines is laid out on its own when first
// drawn; a line with emoji is drawn from its placed glyphs instead, since Qt
// shapes emoji anew for every layout, and its emoji from copies of them.
//
// Line breaking rescans the rest of an unbreakable run for every line it
// fills from that run, which is quadratic in the run's length. Paragraphs
// holding a run longer than kLongRun characters are therefore wrapped
// anywhere: a run that long starts its own line and is broken anywhere in
// either mode, so only the words sharing a line with it may break differently.
class WrappedText
{
public:
    static const int kLongRun = 1000;

    WrappedText(const QString &text, const QFont &font, qreal width);

    // Height of all lines, spacing between them included.
    qreal height() const { return m_height; }
    int lineCount() const { return int(m_lines.size()); }
    qreal width() const { return m_width; }
    // Whether some paragraph holds a run longer than kLongRun.
    bool wrapsAnywhere() const;
    // Whether some paragraph was wrapped from shaped pieces (PieceAdvances).
    bool wrappedFromPieces() const;
    // Characters held, for cache accounting.
    int size() const { return m_text.size(); }

    // Draws the text vertically centred in `area` (left-aligned), only the
    // lines that meet `exposed`.
    void draw(QPainter *painter, const QRectF &area, const QRectF &exposed) const;

private:
    struct Shape // what identical paragraphs share
    {
        int paragraph;              // the first paragraph with this text
        bool anywhere = false;      // holds a run longer than kLongRun
        std::vector<qreal> heights; // of its lines
        std::vector<int> ends;      // of its lines, where wrapped without a layout
        std::vector<int> cuts;      // where such a paragraph's items start
    };
    struct Paragraph
    {
        int from;
        int length;
        int shape;
        int firstLine = 0;
    };
    struct Line
    {
        qreal top;
        int paragraph;
        int index; // line of that paragraph
    };

    std::unique_ptr<QTextLayout> layOut(int paragraph, bool anywhere) const;
    void measure(Shape &shape);
    void stack();
    void place(int paragraph) const; // positions a made layout's lines
    QTextLayout &layoutOf(int paragraph) const;
    bool wrapLines(Shape &shape);
    qreal sampleHeight(QChar sample, bool separated);
    struct DrawnLine // a line wrapped without a layout, as first drawn
    {
        std::unique_ptr<QTextLayout> layout;        // laid out on its own
        std::vector<PieceAdvances::FaceGlyphs> glyphs; // or placed from the pieces
        qreal ascent = 0;
    };
    // Placed glyphs only where `copies` (see GlyphImages::canCopyFor()).
    const DrawnLine &drawnLine(int index, bool copies) const;
    void drawLine(QPainter *painter, const QPointF &origin, int index) const;

    QString m_text;
    QFont m_font;
    qreal m_width = 0;
    qreal m_leading = 0;
    qreal m_height = 0;
    std::vector<Shape> m_shapes;
    std::vector<Paragraph> m_paragraphs;
    std::vector<Line> m_lines;
    // By paragraph; made when first drawn, or kept from measuring.
    mutable std::vector<std::unique_ptr<QTextLayout>> m_layouts;
    // By line, for lines wrapped without a layout; made when first drawn.
    mutable std::unordered_map<int, DrawnLine> m_drawnLines;
    std::shared_ptr<PieceAdvances> m_pieces; // for a long text
    qreal m_heights[2] = {-1, -1};          // of such lines: plain, before a separator
    qreal m_ascents[2] = {0, 0};            // of the same
};

#endif // WRAPPEDTEXT_H
