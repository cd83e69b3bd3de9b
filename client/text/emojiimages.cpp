/*
 * Shapes each emoji grapheme cluster of a font once, keeps its block metrics and the box it
 * paints, and paints it into images that later draws copy. of() hands out one instance per font
 * key on each thread. entry() finds or makes a cluster's record, keyed by packed UTF-16 units for
 * short clusters and by string otherwise. image() paints on first ask for each device pixel ratio,
 * and also for each pen where the glyph takes the pen's colour. draw() copies that image onto a
 * device-pixel-aligned point. Both the font map and the cluster maps are emptied whole when full,
 * not trimmed.
 */
#include "emojiimages.h"

#include <cmath>

#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <unicode/uchar.h>

namespace {
const int kKeptFonts = 4;
const int kKeptClusters = 4096;

// Advances `at` past one code point: a surrogate pair gives its supplementary code point and moves
// two units, while any other unit, a lone surrogate included, is returned as it stands.
char32_t codePointAt(QStringView text, int &at)
{
    const QChar c = text[at++];
    if (c.isHighSurrogate() && at < text.size() && text[at].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[at++]);
    return c.unicode();
}

// No wrapping, so lineAt(0) holds the whole cluster, with its advance and ascent.
std::unique_ptr<QTextLayout> layOut(QStringView cluster, const QFont &font)
{
    auto layout = std::make_unique<QTextLayout>(cluster.toString(), font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    layout->createLine();
    layout->endLayout();
    return layout;
}
} // namespace

std::shared_ptr<EmojiImages> EmojiImages::of(const QFont &font)
{
    thread_local QHash<QString, std::shared_ptr<EmojiImages>> fonts;
    const QString key = font.key();
    auto it = fonts.constFind(key);
    if (it != fonts.constEnd())
        return it.value();
    if (fonts.size() >= kKeptFonts)
        fonts.clear();
    return fonts.insert(key, std::shared_ptr<EmojiImages>(new EmojiImages(font))).value();
}

EmojiImages::Entry &EmojiImages::entry(QStringView cluster)
{
    quint64 packed = 0;
    // Up to four 16-bit units fit in 64 bits, the first unit lowest; for example "😀" (0xD83D
    // 0xDE00) packs to 0xDE00D83D.
    if (cluster.size() <= 4) {
        for (int i = 0; i < cluster.size(); ++i)
            packed |= quint64(cluster[i].unicode()) << (16 * i);
        auto it = m_short.find(packed);
        if (it != m_short.end())
            return it.value();
    } else {
        auto it = m_long.find(cluster.toString());
        if (it != m_long.end())
            return it.value();
    }
    // At the limit, both maps are cleared before the new entry is inserted.
    if (m_short.size() + m_long.size() >= kKeptClusters) {
        m_short.clear();
        m_long.clear();
    }
    Entry made;
    made.emoji = isEmoji(cluster);
    if (made.emoji) {
        const std::unique_ptr<QTextLayout> layout = layOut(cluster, m_font);
        const QTextLine line = layout->lineAt(0);
        made.block = {line.horizontalAdvance(), line.ascent(), line.descent()};
        // Glyphs may reach past the line's box; the image holds all of both.
        QRectF box(0, 0, line.horizontalAdvance(), line.height());
        for (const QGlyphRun &run : layout->glyphRuns())
            box |= run.boundingRect();
        // Shifted so that y = 0 is the baseline, then widened to whole pixels plus one on every
        // side.
        made.box = box.translated(0, -line.ascent()).toAlignedRect().adjusted(-1, -1, 1, 1);
    }
    return cluster.size() <= 4 ? m_short.insert(packed, made).value() : m_long.insert(cluster.toString(), made).value();
}

bool EmojiImages::isEmoji(QStringView cluster)
{
    int at = 0;
    // An empty cluster leaves `first` as 0, which has none of the emoji properties, so the answer
    // is false.
    const char32_t first = cluster.isEmpty() ? 0 : codePointAt(cluster, at);
    bool asEmoji = false; // a variation selector, keycap, skin tone or tag asks for the emoji form
    while (at < cluster.size()) {
        const char32_t c = codePointAt(cluster, at);
        // U+FE0E asks for text presentation and wins over any emoji property.
        if (c == 0xFE0E)
            return false;
        asEmoji = asEmoji || c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
    }
    // Pictographs past the basic plane come from the emoji font whatever
    // their default presentation: no text font has them.
    return u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION) || u_hasBinaryProperty(first, UCHAR_REGIONAL_INDICATOR)
           || ((asEmoji || first > 0xFFFF) && u_hasBinaryProperty(first, UCHAR_EMOJI));
}

bool EmojiImages::block(QStringView cluster, Block &block)
{
    const Entry &e = entry(cluster);
    block = e.block;
    return e.emoji;
}

QImage EmojiImages::paint(QStringView cluster, const Entry &entry, qreal ratio, const QColor &pen) const
{
    // Sized in device pixels; for example, a 20×22 box at ratio 1.5 gives a 30×33 image.
    QImage image(int(std::ceil(entry.box.width() * ratio)), int(std::ceil(entry.box.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(pen);
    // The layout draws a line's top at the given point, so the baseline lands at -box.top() and
    // the box's top left lands at the image origin.
    layOut(cluster, m_font)->draw(&painter, QPointF(-entry.box.left(), -entry.box.top() - entry.block.ascent));
    return image;
}

QImage EmojiImages::image(QStringView cluster, qreal ratio, const QColor &pen, QPoint *offset)
{
    Entry &e = entry(cluster);
    if (!e.checked) {
        // Colour glyphs ignore the pen; a glyph that takes it is kept per pen.
        e.checked = true;
        // Checked once, at ratio 1: if the images painted in black and in white differ, the glyph
        // takes the pen's colour.
        e.tinted = paint(cluster, e, 1, Qt::black) != paint(cluster, e, 1, Qt::white);
    }
    // The ratio in thousandths sits in the high 32 bits; the pen's rgba goes in the low bits only
    // when the glyph is tinted, so a colour glyph has one image per ratio.
    const quint64 key = quint64(std::lround(ratio * 1000)) << 32 | (e.tinted ? pen.rgba() : 0);
    auto it = e.images.constFind(key);
    if (it == e.images.constEnd())
        it = e.images.insert(key, paint(cluster, e, ratio, pen));
    if (offset)
        *offset = e.box.topLeft();
    return it.value();
}

void EmojiImages::draw(QPainter *painter, const QPointF &baseline, QStringView cluster)
{
    const QPaintDevice *device = painter->device();
    QPoint offset;
    const QImage copy = image(cluster, device ? device->devicePixelRatioF() : 1, painter->pen().color(), &offset);
    QPointF at = baseline + offset;
    // Whole device pixels, so that a copy is as sharp as the glyph drawn.
    const QTransform transform = painter->deviceTransform();
    // Snapped only under translation or scaling; a rotated or sheared painter draws at the
    // unrounded point.
    if (transform.type() <= QTransform::TxScale) {
        const QPointF device = transform.map(at);
        at = transform.inverted().map(QPointF(std::round(device.x()), std::round(device.y())));
    }
    painter->drawImage(at, copy);
}
