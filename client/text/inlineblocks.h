#ifndef INLINEBLOCKS_H
#define INLINEBLOCKS_H

#include <memory>
#include <optional>

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringView>

class QPainter;
class QPointF;

// The blocks a line of text with emoji is made of, in one font, each shaped
// once: emoji clusters, drawn from images made once per device pixel ratio
// (the painter would otherwise shape a colour glyph and decode its bitmap on
// every paint), and pieces of the text between them, drawn from their glyphs.
// Bounded: a few fonts, some thousands of blocks each.
class InlineBlocks
{
public:
    struct Block
    {
        float advance = 0;
        float trimmed = 0; // without trailing white space
        float ascent = 0, descent = 0;
    };

    // The instance for `font`, shared while the thread keeps it.
    static std::shared_ptr<InlineBlocks> of(const QFont &font);
    // Whether `cluster`, one grapheme cluster, is drawn as an emoji: of emoji
    // presentation by default or asked for it.
    static bool isEmoji(QStringView cluster);

    struct Piece
    {
        Block block;
        QList<QGlyphRun> runs; // with the line's top left at (0, 0)
    };

    // The block of `cluster` where it is an emoji.
    std::optional<Block> emoji(QStringView cluster);
    // A piece of text without emoji, shaped once.
    const Piece &piece(const QString &text);
    // Draw with the pen origin at `at`; an emoji on whole device pixels.
    void drawEmoji(QPainter *painter, const QPointF &at, QStringView cluster);
    void drawText(QPainter *painter, const QPointF &at, const QString &piece);
    // The image drawEmoji() copies onto a device of `ratio` with `pen`;
    // `offset` gets its top left from the pen origin. test hook
    QImage image(QStringView cluster, qreal ratio, const QColor &pen, QPoint *offset);

private:
    explicit InlineBlocks(const QFont &font) : m_font(font) {}
    struct Cluster
    {
        QString text;
        bool emoji = false;
        Block block;
        QRect box;            // of what it paints, from its pen origin
        bool checked = false; // whether it takes the pen's colour is known
        bool tinted = false;  // a monochrome glyph, drawn in the pen's colour
        QImage plain;         // the image at one pixel per pixel, where not tinted
        QHash<quint64, QImage> images; // by ratio, and pen where tinted
    };
    Cluster &cluster(QStringView text);
    QImage paint(QStringView text, const Cluster &cluster, qreal ratio, const QColor &pen) const;

    QFont m_font;
    QHash<quint64, Cluster> m_short; // of up to four UTF-16 units, packed
    QHash<QStringView, Cluster> m_long;
    QHash<QString, Piece> m_pieces;
};

#endif // INLINEBLOCKS_H
