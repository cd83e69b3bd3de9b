#ifndef EMOJIIMAGES_H
#define EMOJIIMAGES_H

#include <memory>

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringView>

class QPainter;

// Emoji clusters of one font, each shaped once and drawn once per device
// pixel ratio into an image that later paints copy: the painter would
// otherwise shape a colour glyph and decode its bitmap again on every paint.
// Bounded: a few fonts, a few thousand clusters each.
class EmojiImages
{
public:
    struct Block // an emoji as an inline block of a line
    {
        qreal advance = 0;
        qreal ascent = 0;
        qreal descent = 0;
    };

    // The instance for `font`, shared while the thread keeps it.
    static std::shared_ptr<EmojiImages> of(const QFont &font);

    // Whether `cluster`, one grapheme cluster, is drawn as an emoji: of emoji
    // presentation by default or asked for it.
    static bool isEmoji(QStringView cluster);
    // The block of `cluster` where it is an emoji; false otherwise. Answered
    // from the cache after the first ask.
    bool block(QStringView cluster, Block &block);
    // Draws `cluster` with its pen origin at `baseline`, on whole device pixels.
    void draw(QPainter *painter, const QPointF &baseline, QStringView cluster);
    // What draw() copies onto a device of `ratio` with `pen`; `offset` gets
    // where its top left lies from the pen origin. test hook
    QImage image(QStringView cluster, qreal ratio, const QColor &pen, QPoint *offset);

private:
    explicit EmojiImages(const QFont &font) : m_font(font) {}
    struct Entry
    {
        bool emoji = false;
        Block block;
        QRect box;            // of what the cluster paints, from its pen origin
        bool checked = false; // whether it takes the pen's colour is known
        bool tinted = false;  // a monochrome glyph, drawn in the pen's colour
        QHash<quint64, QImage> images; // by ratio, and pen where tinted
    };
    Entry &entry(QStringView cluster);
    QImage paint(QStringView cluster, const Entry &entry, qreal ratio, const QColor &pen) const;

    QFont m_font;
    QHash<quint64, Entry> m_short; // clusters of up to four UTF-16 units, packed
    QHash<QString, Entry> m_long;
};

#endif // EMOJIIMAGES_H
