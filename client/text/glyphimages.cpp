#include "glyphimages.h"

#include <cmath>

#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QtMath>

namespace {
// Images kept per face; each is a few kilobytes.
const int kKeptImages = 4096;
// Faces whose images are kept.
const int kKeptFaces = 4;
// Glyphs are placed in 1/64 pixel.
const int kSubPixels = 64;
} // namespace

bool GlyphImages::canCopyFor(const QPainter *painter)
{
    const QTransform transform = painter->deviceTransform();
    const QPaintDevice *device = painter->device();
    return transform.type() <= QTransform::TxTranslate && transform.dx() == std::floor(transform.dx())
           && transform.dy() == std::floor(transform.dy()) && device != nullptr && device->devicePixelRatioF() == 1.0;
}

GlyphImages::FaceImages &GlyphImages::imagesOf(const QRawFont &font)
{
    thread_local QHash<QString, FaceImages> faces;
    const QString key = font.familyName() + QLatin1Char('\n') + font.styleName() + QLatin1Char('\n')
                        + QString::number(font.pixelSize());
    auto it = faces.find(key);
    if (it != faces.end())
        return it.value();
    if (faces.size() >= kKeptFaces)
        faces.clear();
    return faces[key];
}

const GlyphImages::Image &GlyphImages::imageOf(FaceImages &images, const QRawFont &font, quint32 glyph,
                                               int subPixel)
{
    const quint64 key = quint64(glyph) << 8 | quint64(subPixel);
    auto it = images.constFind(key);
    if (it != images.constEnd())
        return it.value();
    if (images.size() >= kKeptImages)
        images.clear();
    // The glyph drawn by the painter itself at its sub-pixel offset, with a
    // margin of transparent pixels around whatever it covers.
    const QRectF box = font.boundingRect(glyph);
    const int left = 2 - qFloor(box.left());
    const int top = 2 + qCeil(-box.top());
    Image made;
    made.image = QImage(qCeil(box.width()) + 6, qCeil(box.height()) + 6, QImage::Format_ARGB32_Premultiplied);
    made.image.fill(Qt::transparent);
    made.offset = QPoint(-left, -top);
    {
        QPainter painter(&made.image);
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes({glyph});
        run.setPositions({QPointF(0, 0)});
        painter.drawGlyphRun(QPointF(left + qreal(subPixel) / kSubPixels, top), run);
    }
    return images.insert(key, made).value();
}

void GlyphImages::draw(QPainter *painter, const QPointF &position, const QGlyphRun &run)
{
    // Positions in the painter's coordinates without its own transform; the
    // device may still be offset (a widget's), by whole pixels.
    const QTransform transform = painter->worldTransform();
    const QRawFont font = run.rawFont();
    const QVector<quint32> glyphs = run.glyphIndexes();
    const QVector<QPointF> positions = run.positions();
    FaceImages &images = imagesOf(font);
    painter->save();
    painter->resetTransform();
    for (int i = 0; i < glyphs.size() && i < positions.size(); ++i) {
        const QPointF at = transform.map(position + positions[i]);
        // Whole pixels as the painter rounds glyph origins: x down, y to nearest.
        const qreal x = std::floor(at.x());
        const int subPixel = std::min(kSubPixels - 1, int((at.x() - x) * kSubPixels));
        const Image &image = imageOf(images, font, glyphs[i], subPixel);
        painter->drawImage(QPoint(int(x) + image.offset.x(), qRound(at.y()) + image.offset.y()), image.image);
    }
    painter->restore();
}
