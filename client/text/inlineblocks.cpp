#include "inlineblocks.h"

#include <cmath>

#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <unicode/uchar.h>

namespace {
const int kKeptFonts = 4;
const int kKeptBlocks = 8192; // of each kind

// `text` on one line, as Qt shapes it.
std::unique_ptr<QTextLayout> layOut(const QString &text, const QFont &font)
{
    auto layout = std::make_unique<QTextLayout>(text, font);
    layout->beginLayout();
    layout->createLine(); // laid out whole, unwrapped, when the layout ends
    layout->endLayout();
    return layout;
}

InlineBlocks::Block blockOf(const QTextLine &line)
{
    return {float(line.horizontalAdvance()), float(line.naturalTextWidth()), float(line.ascent()),
            float(line.descent())};
}
} // namespace

std::shared_ptr<InlineBlocks> InlineBlocks::of(const QFont &font)
{
    thread_local QHash<QString, std::shared_ptr<InlineBlocks>> fonts;
    const QString key = font.key();
    if (!fonts.contains(key) && fonts.size() >= kKeptFonts)
        fonts.clear();
    std::shared_ptr<InlineBlocks> &kept = fonts[key];
    if (!kept)
        kept.reset(new InlineBlocks(font));
    return kept;
}

bool InlineBlocks::isEmoji(QStringView cluster)
{
    const QVector<uint> points = cluster.toUcs4();
    bool asEmoji = false; // a variation selector, keycap, skin tone or tag asks for the emoji form
    for (int i = 1; i < points.size(); ++i) {
        const uint c = points[i];
        if (c == 0xFE0E)
            return false;
        asEmoji = asEmoji || c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
    }
    // Pictographs past the basic plane come from the emoji font whatever
    // their default presentation: no text font has them.
    const UChar32 first = points.isEmpty() ? 0 : UChar32(points[0]);
    return u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION) || u_hasBinaryProperty(first, UCHAR_REGIONAL_INDICATOR)
           || ((asEmoji || first > 0xFFFF) && u_hasBinaryProperty(first, UCHAR_EMOJI));
}

InlineBlocks::Cluster &InlineBlocks::cluster(QStringView view)
{
    // Most emoji are up to four UTF-16 units: looked up packed in a number.
    quint64 packed = 0;
    for (int i = 0; i < view.size() && i < 4; ++i)
        packed |= quint64(view[i].unicode()) << (16 * i);
    if (view.size() <= 4) {
        auto it = m_short.find(packed);
        if (it != m_short.end())
            return it.value();
    } else {
        auto it = m_long.find(view);
        if (it != m_long.end())
            return it.value();
    }
    if (m_short.size() + m_long.size() >= kKeptBlocks) {
        m_short.clear();
        m_long.clear();
    }
    Cluster made;
    const QString &text = made.text = view.toString();
    made.emoji = isEmoji(text);
    if (made.emoji) {
        const std::unique_ptr<QTextLayout> layout = layOut(text, m_font);
        const QTextLine line = layout->lineAt(0);
        made.block = blockOf(line);
        made.block.trimmed = made.block.advance;
        // Glyphs may reach past the line's box; the image holds all of both.
        QRectF box(0, 0, line.horizontalAdvance(), line.height());
        for (const QGlyphRun &run : layout->glyphRuns())
            box |= run.boundingRect();
        made.box = box.translated(0, -line.ascent()).toAlignedRect().adjusted(-1, -1, 1, 1);
    }
    // A long one is keyed by a view of its own characters, which its copy in
    // the table shares.
    return view.size() <= 4 ? m_short.insert(packed, made).value() : m_long.insert(QStringView(made.text), made).value();
}

std::optional<InlineBlocks::Block> InlineBlocks::emoji(QStringView text)
{
    const Cluster &found = cluster(text);
    return found.emoji ? std::optional<Block>(found.block) : std::nullopt;
}

const InlineBlocks::Piece &InlineBlocks::piece(const QString &text)
{
    auto it = m_pieces.constFind(text);
    if (it != m_pieces.constEnd())
        return it.value();
    if (m_pieces.size() >= kKeptBlocks)
        m_pieces.clear();
    const std::unique_ptr<QTextLayout> layout = layOut(text, m_font);
    return m_pieces.insert(text, {blockOf(layout->lineAt(0)), layout->glyphRuns()}).value();
}

void InlineBlocks::drawText(QPainter *painter, const QPointF &at, const QString &text)
{
    const Piece &p = piece(text);
    for (const QGlyphRun &run : p.runs)
        painter->drawGlyphRun(at - QPointF(0, p.block.ascent), run);
}

QImage InlineBlocks::paint(QStringView text, const Cluster &cluster, qreal ratio, const QColor &pen) const
{
    QImage image(int(std::ceil(cluster.box.width() * ratio)), int(std::ceil(cluster.box.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(pen);
    layOut(text.toString(), m_font)->draw(&painter, -cluster.box.topLeft() - QPointF(0, cluster.block.ascent));
    return image;
}

QImage InlineBlocks::image(QStringView text, qreal ratio, const QColor &pen, QPoint *offset)
{
    Cluster &c = cluster(text);
    *offset = c.box.topLeft();
    if (!c.checked) {
        // Colour glyphs ignore the pen; one that takes it is kept per pen.
        c.checked = true;
        c.plain = paint(text, c, 1, Qt::black);
        c.tinted = c.plain != paint(text, c, 1, Qt::white);
    }
    if (ratio == 1 && !c.tinted)
        return c.plain;
    const quint64 key = quint64(std::lround(ratio * 1000)) << 32 | (c.tinted ? pen.rgba() : 0);
    auto it = c.images.constFind(key);
    if (it == c.images.constEnd())
        it = c.images.insert(key, paint(text, c, ratio, pen));
    return it.value();
}

void InlineBlocks::drawEmoji(QPainter *painter, const QPointF &at, QStringView text)
{
    const QPaintDevice *device = painter->device();
    QPoint offset;
    const QImage copy = image(text, device ? device->devicePixelRatioF() : 1, painter->pen().color(), &offset);
    QPointF topLeft = at + offset;
    // Whole device pixels, so that a copy is as sharp as the glyph drawn.
    const QTransform transform = painter->deviceTransform();
    if (transform.type() <= QTransform::TxScale) {
        const QPointF onDevice = transform.map(topLeft);
        topLeft = transform.inverted().map(QPointF(std::round(onDevice.x()), std::round(onDevice.y())));
    }
    painter->drawImage(topLeft, copy);
}
