#ifndef WRAPPEDTEXT_H
#define WRAPPEDTEXT_H

#include <memory>
#include <vector>

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include "emojitext.h"

class QPainter;

// A text wrapped at word boundaries (anywhere where a word does not fit) in a
// given width, the way the painter wraps a text in a rectangle. The height of
// every line is known from the start; the lines themselves are laid out when
// first drawn, a paragraph (text between line feeds) at a time, so a long row
// costs the same to paint as a short one. Measuring keeps nothing but the
// line heights and the layouts of short texts and long paragraphs (a short
// row is painted from the layout that measured it), and lays identical
// paragraphs out once.
//
// Each paragraph is laid out with the line separator that follows it in the
// whole text, so its lines are those of the whole text laid out at once.
// A paragraph with emoji is laid out as a row of inline blocks (EmojiText):
// Qt would shape its emoji anew for every layout and decode their bitmaps on
// every paint.
//
// Line breaking rescans the rest of an unbreakable run for every line it
// fills from that run, which is quadratic in the run's length. Paragraphs
// holding a run longer than kLongRun characters are therefore wrapped
// anywhere: a run that long starts its own line and is broken anywhere in
// either mode, so only the words sharing a line with it may break differently.
class WrappedText
{
public:
    static const int kLongRun = 4000;
    // A width no chat line reaches: each paragraph on one line.
    static constexpr qreal kUnwrapped = 1e6;

    WrappedText(const QString &text, const QFont &font, qreal width);

    // Height of all lines, spacing between them included.
    qreal height() const { return m_height; }
    int lineCount() const { return int(m_lines.size()); }
    qreal width() const { return m_width; }
    // Whether some paragraph holds a run longer than kLongRun.
    bool wrapsAnywhere() const;
    // Whether some paragraph is laid out with emoji as inline blocks.
    bool hasEmojiLines() const;
    // Characters held, for cache accounting.
    int size() const { return m_text.size(); }
    // Calls `known(paragraph, advance)` for each distinct paragraph whose
    // advance in the font, trailing spaces included, the layout already gives
    // exactly: so measuring need not shape it again.
    template <typename Known>
    void advances(Known known) const
    {
        for (const Shape &shape : m_shapes) {
            if (shape.advance >= 0) {
                const Paragraph &p = m_paragraphs[size_t(shape.paragraph)];
                known(m_text.mid(p.from, p.length), shape.advance);
            }
        }
    }

    // Draws the text vertically centred in `area` (left-aligned), only the
    // lines that meet `exposed`.
    void draw(QPainter *painter, const QRectF &area, const QRectF &exposed) const;

private:
    struct Shape // what identical paragraphs share
    {
        int paragraph;              // the first paragraph with this text
        bool anywhere = false;      // holds a run longer than kLongRun
        std::vector<qreal> heights; // of its lines
        std::shared_ptr<const EmojiText> emoji; // where laid out with emoji
        std::vector<EmojiText::Line> emojiLines;
        qreal advance = -1; // where known exactly, see advances()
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
};

#endif // WRAPPEDTEXT_H
