#ifndef GLYPHIMAGES_H
#define GLYPHIMAGES_H

#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRawFont>

class QGlyphRun;
class QPainter;
class QPointF;

// Glyphs of colour bitmap fonts (emoji), each drawn once into an image and
// then copied: the painter decodes such a glyph's bitmap again every time it
// draws it, a tenth of a millisecond per glyph. The copies land on the pixels
// the painter's own drawing would.
class GlyphImages
{
public:
    // Whether glyphs drawn with `painter` can be copies: it moves by whole
    // pixels only, on a device of one pixel per pixel.
    static bool canCopyFor(const QPainter *painter);
    // Draws `run` as QPainter::drawGlyphRun(position, run) would;
    // canCopyFor(painter) must hold.
    static void draw(QPainter *painter, const QPointF &position, const QGlyphRun &run);

private:
    struct Image
    {
        QImage image;
        QPoint offset; // of the image's top left from the glyph's whole-pixel origin
    };
    // By glyph (high bits) and sub-pixel offset (low 8 bits).
    using FaceImages = QHash<quint64, Image>;
    // Looked up once per run of glyphs, not per glyph.
    static FaceImages &imagesOf(const QRawFont &font);
    static const Image &imageOf(FaceImages &images, const QRawFont &font, quint32 glyph, int subPixel);
};

#endif // GLYPHIMAGES_H
