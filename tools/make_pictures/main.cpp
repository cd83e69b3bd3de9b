// Paints every picture of the client's resource collection and, on request,
// a contact sheet of all of them. The output is committed; run this again
// only after changing a drawing.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QConicalGradient>

#include "gifwriter.h"

namespace {

const char *const kUsage =
    "usage: make_pictures OUTDIR [--sheet FILE]\n"
    "Paints every picture of chat_client's resource collection into OUTDIR;\n"
    "with --sheet also a contact sheet of all of them into FILE.\n"
    "  -h, --help  this text\n";

// Brand blue, its darker companion and the grey for small glyphs, shared by several pictures.
const QColor kBrand(22, 154, 218);
const QColor kBrandDark(12, 110, 170);
const QColor kGlyphGrey(138, 149, 160);

// Output root; main sets it before any drawing, and every path written, through save or directly,
// is relative to it.
QString g_out;
// Counts failed writes; main turns any nonzero count into exit status 1, after all drawings have
// still run.
int g_failures = 0;

QImage canvas(int w, int h, QColor fill = Qt::transparent)
{
    // Painted in premultiplied ARGB; save converts to straight ARGB32 or RGB32 before writing, and
    // the default fill leaves the canvas fully transparent.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// Every drawing that opens its painter here is antialiased; drawKeyboard and writeSheet open
// theirs directly and set hints themselves or not at all.
void begin(QPainter &p, QImage &img)
{
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

void save(const QImage &img, const QString &rel)
{
    const QString path = g_out + "/" + rel;
    // Creates any missing parent folders, so callers may name any subfolder of the output root.
    QDir().mkpath(QFileInfo(path).path());
    QImageWriter writer(path);
    // The extension decides the setting: a .jpg name gets quality 92, any other name compression
    // level 9.
    if (rel.endsWith(".jpg"))
        writer.setQuality(92);
    else
        writer.setCompression(9);
    // JPEG holds no alpha, so those images are flattened to RGB32; the rest are written as
    // straight, not premultiplied, ARGB32.
    const QImage out = rel.endsWith(".jpg") ? img.convertToFormat(QImage::Format_RGB32)
                                            : img.convertToFormat(QImage::Format_ARGB32);
    // A failed write is reported and counted but does not stop the remaining pictures.
    if (!writer.write(out)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        ++g_failures;
    }
}

QPen roundPen(QColor c, double w)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// --- frame and title bar ---------------------------------------------------

// A 5-pixel soft shadow around a faint field; sliced 5 pixels as a border image.
void drawBack()
{
    const int w = 410, h = 310, rim = 5;
    QImage img = canvas(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Distance into the rectangle, rounded at the corners.
            const double dx = std::min(x + 0.5, w - x - 0.5);
            const double dy = std::min(y + 0.5, h - y - 0.5);
            double d;
            const double r = rim;
            // Inside the corner squares the distance follows a circle of radius rim: pixel (0,0)
            // has dx = dy = 0.5, so d = 5 - hypot(4.5, 4.5), about -1.36, which t then clamps to
            // 0.
            if (dx < r && dy < r)
                d = r - std::hypot(r - dx, r - dy);
            else
                d = std::min(dx, dy);
            QColor c;
            // Pixels at least rim deep form the faint field; the band outside it darkens inward.
            if (d >= rim) {
                c = QColor(120, 124, 130, 22);
            } else {
                const double t = std::max(0.0, d) / rim; // 0 outside .. 1 inside
                // Alpha runs from 10 at the outer edge to 80 at the inner edge of the band: pixel
                // (2, 150) is 2.5 deep, so t = 0.5 and alpha is 45.
                const int a = int(std::lround(10 + 70 * t));
                c = QColor(20, 24, 30, a);
            }
            img.setPixelColor(x, y, c);
        }
    }
    save(img, "sys/back.png");
}

// The mark: a chat bubble with three dots cut out.
QPainterPath logoPath(const QRectF &r)
{
    // The body takes the top 80% of r, with corner radii 30% of r's size; the tail triangle is
    // united with it and reaches r's bottom edge 16% of the width in, and the dots are subtracted,
    // so they stay holes whatever brush fills the path.
    QPainterPath bubble;
    const QRectF body(r.left(), r.top(), r.width(), r.height() * 0.80);
    bubble.addRoundedRect(body, r.width() * 0.30, r.height() * 0.30);
    QPainterPath tail;
    tail.moveTo(r.left() + r.width() * 0.20, body.bottom() - r.height() * 0.10);
    tail.lineTo(r.left() + r.width() * 0.16, r.bottom());
    tail.lineTo(r.left() + r.width() * 0.46, body.bottom() - r.height() * 0.02);
    tail.closeSubpath();
    QPainterPath shape = bubble.united(tail);
    QPainterPath dots;
    const double dr = r.width() * 0.075;
    for (int i = -1; i <= 1; ++i)
        dots.addEllipse(QPointF(body.center().x() + i * r.width() * 0.22, body.center().y()), dr, dr);
    return shape.subtracted(dots);
}

void drawLogo()
{
    QImage img = canvas(51, 51);
    QPainter p;
    begin(p, img);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The 43x40 mark leaves 4 px at each side, 6 px above and 5 px below inside the 51x51 canvas.
    p.drawPath(logoPath(QRectF(4, 6, 43, 40)));
    p.end();
    save(img, "sys/ziblogo.png");
}

void drawCross(QPainter &p, const QRectF &cell, QColor c, double half = 4.5)
{
    p.setPen(roundPen(c, 1.3));
    const QPointF m = cell.center();
    p.drawLine(m + QPointF(-half, -half), m + QPointF(half, half));
    p.drawLine(m + QPointF(-half, half), m + QPointF(half, -half));
}

// Normal, hover, pressed, disabled: 46x20 each, side by side. The cross on
// the transparent states takes `bare`; on the red fields it stays white.
void drawCloseStrip(QColor bare, const QString &rel)
{
    QImage img = canvas(184, 20);
    QPainter p;
    begin(p, img);
    const QColor fields[4] = {Qt::transparent, QColor(232, 76, 52), QColor(176, 38, 30), Qt::transparent};
    QColor faded = bare;
    // The disabled state reuses the bare ink at alpha 110.
    faded.setAlpha(110);
    const QColor crosses[4] = {bare, Qt::white, Qt::white, faded};
    for (int i = 0; i < 4; ++i) {
        const QRectF cell(i * 46, 0, 46, 20);
        p.fillRect(cell, fields[i]);
        drawCross(p, cell, crosses[i]);
    }
    p.end();
    save(img, rel);
}

// The minimise button beside the close button, in the same four states; the
// hover and pressed fields are the light and dark washes of the title sheet.
void drawMinimiseStrip(QColor bare, const QString &rel)
{
    QImage img = canvas(184, 20);
    QPainter p;
    begin(p, img);
    const QColor fields[4] = {Qt::transparent, QColor(255, 255, 255, 56), QColor(0, 0, 0, 40), Qt::transparent};
    QColor faded = bare;
    faded.setAlpha(110);
    const QColor inks[4] = {bare, bare, bare, faded};
    for (int i = 0; i < 4; ++i) {
        // Slot i starts at x = 46*i, so four slots fill the 184-pixel strip.
        const QRectF cell(i * 46, 0, 46, 20);
        p.fillRect(cell, fields[i]);
        const QPointF m = cell.center();
        p.setPen(roundPen(inks[i], 1.3));
        // The 0.5 offset centres the 1.3-wide line on pixel row 10 rather than on the edge between
        // rows 9 and 10, so it mostly covers a single row.
        p.drawLine(m + QPointF(-4.5, 0.5), m + QPointF(4.5, 0.5));
    }
    p.end();
    save(img, rel);
}

// Rows: minimise, maximise, restore, close; columns as in the close strip.
void drawTitlebarSheet()
{
    QImage img = canvas(184, 80);
    QPainter p;
    begin(p, img);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            // Row picks the glyph and column the state; only the close row uses red fields, the
            // others the light and dark washes.
            const QRectF cell(col * 46, row * 20, 46, 20);
            QColor field = Qt::transparent;
            if (col == 1)
                field = row == 3 ? QColor(232, 76, 52) : QColor(255, 255, 255, 56);
            else if (col == 2)
                field = row == 3 ? QColor(176, 38, 30) : QColor(0, 0, 0, 40);
            p.fillRect(cell, field);
            // Column 3, the disabled state, draws its glyph at alpha 110.
            const QColor ink = col == 3 ? QColor(255, 255, 255, 110) : Qt::white;
            const QPointF m = cell.center();
            p.setPen(roundPen(ink, 1.3));
            p.setBrush(Qt::NoBrush);
            if (row == 0) {
                p.drawLine(m + QPointF(-5, 0.5), m + QPointF(5, 0.5));
            } else if (row == 1) {
                p.drawRect(QRectF(m.x() - 4.5, m.y() - 4.5, 9, 9));
            } else if (row == 2) {
                // The front window is a 7x7 square set down and left; the back window is only the
                // polyline of its visible top and right sides, so no line crosses the front
                // square.
                p.drawRect(QRectF(m.x() - 4.5, m.y() - 2.5, 7, 7));
                p.drawPolyline(QPolygonF({m + QPointF(-2.5, -2.5), m + QPointF(-2.5, -4.5),
                                          m + QPointF(4.5, -4.5), m + QPointF(4.5, 2.5),
                                          m + QPointF(2.5, 2.5)}));
            } else {
                drawCross(p, cell, ink);
            }
        }
    }
    p.end();
    save(img, "sys/titlebar_btn.png");
}

// --- login ---------------------------------------------------------------

void drawBanner()
{
    const int w = 428, h = 181;
    QImage img = canvas(w, h, kBrand);
    QPainter p;
    begin(p, img);
    // Low-poly field: a jittered grid split into triangles, each shaded by
    // its height in the banner and a little noise.
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<double> jitter(-0.38, 0.38);
    std::uniform_real_distribution<double> noise(-0.09, 0.09);
    const int cols = 9, rows = 5;
    // For 9x5 points, cw = 428/8 = 53.5 and ch = 181/4 = 45.25.
    const double cw = double(w) / (cols - 1), ch = double(h) / (rows - 1);
    QVector<QVector<QPointF>> pt(rows, QVector<QPointF>(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const bool edgeX = c == 0 || c == cols - 1, edgeY = r == 0 || r == rows - 1;
            // Jitter stays below 0.38 of a cell, so two neighbours can close in by at most 0.76 of
            // a cell and points in a row or column never swap order.
            pt[r][c] = QPointF(c * cw + (edgeX ? 0 : jitter(rng) * cw),
                               r * ch + (edgeY ? 0 : jitter(rng) * ch));
            // Border points lie 2 px outside the image, so the outer triangles cover the edge
            // pixels.
            if (edgeX)
                pt[r][c].setX(c == 0 ? -2 : w + 2);
            if (edgeY)
                pt[r][c].setY(r == 0 ? -2 : h + 2);
        }
    const QColor top(64, 186, 240), bottom(8, 96, 168);
    auto shade = [&](const QPolygonF &tri) {
        const QPointF m = (tri[0] + tri[1] + tri[2]) / 3.0;
        // t is 65% height and 35% horizontal position, plus up to 0.09 of noise: a triangle
        // centred at (214, 90.5) gets t = 0.5 before noise, half way from top to bottom.
        double t = 0.65 * m.y() / h + 0.35 * m.x() / w + noise(rng);
        t = std::clamp(t, 0.0, 1.0);
        return QColor::fromRgbF(top.redF() + (bottom.redF() - top.redF()) * t,
                                top.greenF() + (bottom.greenF() - top.greenF()) * t,
                                top.blueF() + (bottom.blueF() - top.blueF()) * t);
    };
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c) {
            // The diagonal alternates with the parity of r + c, so no single slant runs through
            // the whole field.
            const bool flip = (r + c) % 2 == 0;
            QPolygonF a, b;
            if (flip) {
                a << pt[r][c] << pt[r][c + 1] << pt[r + 1][c + 1];
                b << pt[r][c] << pt[r + 1][c + 1] << pt[r + 1][c];
            } else {
                a << pt[r][c] << pt[r][c + 1] << pt[r + 1][c];
                b << pt[r][c + 1] << pt[r + 1][c + 1] << pt[r + 1][c];
            }
            for (const QPolygonF &tri : {a, b}) {
                const QColor col = shade(tri);
                // An outline in the fill colour covers the thin antialiased seams that would
                // otherwise show between neighbouring triangles.
                p.setPen(QPen(col, 0.8));
                p.setBrush(col);
                p.drawPolygon(tri);
            }
        }
    // Faint facet edges for depth.
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.setBrush(Qt::NoBrush);
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c)
            p.drawLine(pt[r][c], (r + c) % 2 == 0 ? pt[r + 1][c + 1] : pt[r + 1][c]);
    // Soft light from the upper left.
    QRadialGradient glow(QPointF(w * 0.3, -20), w * 0.8);
    // Centred 20 px above the top edge at 30% of the width, with radius 0.8*w, the light is
    // brightest top left and fades to nothing across the rest.
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(img.rect(), glow);

    // Logo and name, centred as a group.
    QFont name("DejaVu Sans");
    name.setPixelSize(40);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    const QFontMetricsF fm(name);
    const QString text = QStringLiteral("MIVO");
    const double logo = 52, gap = 14;
    const double textW = fm.horizontalAdvance(text);
    // Mark, gap and word are centred as one: x0 = (428 - (52 + 14 + text width)) / 2.
    const double x0 = (w - (logo + gap + textW)) / 2;
    const double cy = 80;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 40, 80, 50));
    // Mark and word are each drawn twice: a translucent dark copy offset down and right for the
    // shadow, then white on top.
    p.drawPath(logoPath(QRectF(x0 + 1, cy - logo / 2 + 2, logo, logo * 0.93)));
    p.setBrush(Qt::white);
    p.drawPath(logoPath(QRectF(x0, cy - logo / 2, logo, logo * 0.93)));
    p.setFont(name);
    // A baseline half the cap height below cy centres the capitals on y = 80, the same line the
    // mark is centred on.
    const double base = cy + fm.capHeight() / 2;
    p.setPen(QColor(0, 40, 80, 60));
    p.drawText(QPointF(x0 + logo + gap + 1, base + 2), text);
    p.setPen(Qt::white);
    p.drawText(QPointF(x0 + logo + gap, base), text);

    QFont tag("DejaVu Sans");
    tag.setPixelSize(12);
    tag.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    p.setFont(tag);
    p.setPen(QColor(255, 255, 255, 200));
    // The tagline rectangle spans the full width, so AlignHCenter centres it apart from the group
    // above.
    p.drawText(QRectF(0, cy + 34, w, 20), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("TALK  \u00B7  SHARE  \u00B7  STAY CLOSE"));
    p.end();
    save(img, "sys/img/top.png");
}

void drawKeyboard()
{
    // Drawn on the pixel grid so the keys stay sharp at this size.
    QImage img = canvas(19, 19);
    // A bare painter: antialiasing is on only for the rounded outline, whose half-pixel
    // coordinates put the 1-px pen on pixel centres, and off for the keys so each key fills whole
    // pixels.
    QPainter p(&img);
    p.setPen(QPen(kGlyphGrey, 1));
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawRoundedRect(QRectF(1.5, 4.5, 16, 10), 1.5, 1.5);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyphGrey);
    // Key rows: four 2x2 keys, then three 2x1 keys with a single pixel at the end, then a 7-pixel
    // space bar.
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRect(4 + i * 3, 6, 2, 2));
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRect(5 + i * 3, 9, 2, 1));
    p.drawRect(QRect(14, 9, 1, 1));
    p.drawRect(QRect(6, 12, 7, 1));
    p.end();
    save(img, "sys/img/keyborad.png");
}

void drawCheck()
{
    QImage img = canvas(12, 12);
    QPainter p;
    begin(p, img);
    p.setPen(Qt::NoPen);
    p.setBrush(kBrand);
    p.drawRoundedRect(QRectF(0, 0, 12, 12), 2.2, 2.2);
    p.setPen(roundPen(Qt::white, 1.6));
    p.drawPolyline(QPolygonF({QPointF(2.8, 6.2), QPointF(5.0, 8.4), QPointF(9.3, 3.7)}));
    p.end();
    save(img, "sys/img/check.png");
}

// --- people --------------------------------------------------------------

struct Look
{
    // Background gradient from the canvas top to its bottom.
    QColor backTop, backBottom;
    QColor skin;
    QColor hair;
    QColor shirt;
    int hairStyle;   // 0 short, 1 long, 2 bun, 3 curly, 4 buzz, 5 side part, 6 cap, 7 bob
    bool glasses;
    bool beard;
};

// A friendly flat portrait in a square of side s.
QImage portrait(int w, int h, const Look &look)
{
    QImage img = canvas(w, h);
    QPainter p;
    begin(p, img);
    QLinearGradient bg(0, 0, 0, h);
    bg.setColorAt(0, look.backTop);
    bg.setColorAt(1, look.backBottom);
    p.fillRect(img.rect(), bg);

    // Everything below uses a 200-unit design square; s fits it to the shorter side and the
    // translation centres it, so 201x200 gets s = 1 with a 0.5 px shift and 371x371 gets s =
    // 1.855.
    const double s = std::min(w, h) / 200.0;
    p.translate((w - 200 * s) / 2, (h - 200 * s) / 2);
    p.scale(s, s);
    p.setPen(Qt::NoPen);

    const QPointF head(100, 86);
    const double hr = 36;

    // Long hair falls behind the shoulders.
    if (look.hairStyle == 1 || look.hairStyle == 7) {
        p.setBrush(look.hair);
        QPainterPath back;
        // With the head top at y 50, the back block starts at y 44 and is 150 - 86 + 36 + 20 = 120
        // units tall for long hair (to 164), 90 for the bob (to 134).
        const double len = look.hairStyle == 1 ? 150 : 120;
        back.addRoundedRect(QRectF(head.x() - hr - 8, head.y() - hr - 6, 2 * hr + 16, len - head.y() + hr + 20), 34, 34);
        p.drawPath(back);
    }
    // Shoulders and shirt.
    QPainterPath body;
    // The body runs to y 210, past the 200-unit square, so the image's bottom edge cuts off the
    // shoulders.
    body.moveTo(28, 210);
    body.cubicTo(28, 150, 60, 136, 100, 136);
    body.cubicTo(140, 136, 172, 150, 172, 210);
    body.closeSubpath();
    p.setBrush(look.shirt);
    p.drawPath(body);
    // Neck with a soft shadow under the chin.
    p.setBrush(look.skin.darker(112));
    p.drawRoundedRect(QRectF(86, 108, 28, 34), 10, 10);
    QPainterPath collar;
    collar.moveTo(84, 137);
    collar.quadTo(100, 158, 116, 137);
    collar.closeSubpath();
    p.setBrush(look.skin.darker(112));
    p.drawPath(collar);
    // Ears and face.
    p.setBrush(look.skin.darker(106));
    // Ears come before the face, so the face ellipse covers their inner halves.
    p.drawEllipse(QPointF(head.x() - hr + 1, head.y() + 4), 7, 9);
    p.drawEllipse(QPointF(head.x() + hr - 1, head.y() + 4), 7, 9);
    p.setBrush(look.skin);
    p.drawEllipse(head, hr, hr + 4);

    // Drawn in the hair colour before the hair: the outer edge runs from the cheeks past the chin,
    // the inner edge curves down to 20 units below the head centre.
    if (look.beard) {
        QPainterPath beard;
        beard.moveTo(head.x() - hr + 2, head.y() + 2);
        beard.quadTo(head.x() - hr + 6, head.y() + hr + 12, head.x(), head.y() + hr + 10);
        beard.quadTo(head.x() + hr - 6, head.y() + hr + 12, head.x() + hr - 2, head.y() + 2);
        beard.quadTo(head.x() + 20, head.y() + 22, head.x(), head.y() + 20);
        beard.quadTo(head.x() - 20, head.y() + 22, head.x() - hr + 2, head.y() + 2);
        p.setBrush(look.hair);
        p.drawPath(beard);
    }

    // Hair on top.
    p.setBrush(look.hair);
    QPainterPath hair;
    // A style outside 0 to 7 leaves the path empty, so no hair is drawn on top.
    switch (look.hairStyle) {
    case 0: // short
        hair.moveTo(head.x() - hr - 2, head.y() + 2);
        hair.cubicTo(head.x() - hr - 6, head.y() - hr - 18, head.x() + hr + 8, head.y() - hr - 20, head.x() + hr + 2, head.y() + 2);
        hair.quadTo(head.x() + hr - 6, head.y() - 18, head.x() + 6, head.y() - 22);
        hair.quadTo(head.x() - 22, head.y() - 16, head.x() - hr - 2, head.y() + 2);
        break;
    case 1: // long, parted in the middle
    case 7: // bob with a fringe
        hair.moveTo(head.x() - hr - 6, head.y() + (look.hairStyle == 1 ? 30 : 14));
        hair.cubicTo(head.x() - hr - 10, head.y() - hr - 20, head.x() + hr + 10, head.y() - hr - 20, head.x() + hr + 6, head.y() + (look.hairStyle == 1 ? 30 : 14));
        if (look.hairStyle == 1) {
            hair.quadTo(head.x() + hr - 10, head.y() - 14, head.x(), head.y() - hr + 4);
            hair.quadTo(head.x() - hr + 10, head.y() - 14, head.x() - hr - 6, head.y() + 30);
        } else {
            hair.lineTo(head.x() + hr - 6, head.y() - 12);
            hair.lineTo(head.x() - hr + 6, head.y() - 12);
            hair.closeSubpath();
        }
        break;
    case 2: // bun
        hair.addEllipse(QPointF(head.x(), head.y() - hr - 14), 17, 15);
        hair.moveTo(head.x() - hr - 1, head.y() + 4);
        hair.cubicTo(head.x() - hr - 4, head.y() - hr - 14, head.x() + hr + 4, head.y() - hr - 14, head.x() + hr + 1, head.y() + 4);
        hair.quadTo(head.x() + hr - 8, head.y() - 20, head.x(), head.y() - 24);
        hair.quadTo(head.x() - hr + 8, head.y() - 20, head.x() - hr - 1, head.y() + 4);
        break;
    case 3: { // curly
        // Eleven curls from 0.95π to 2.05π in steps of 0.11π ring the top of the head from left to
        // right, since the sine is negative there and y grows downward.
        for (int i = 0; i < 11; ++i) {
            const double a = M_PI * (0.95 + i * 0.11);
            hair.addEllipse(QPointF(head.x() + std::cos(a) * (hr + 2), head.y() - 4 + std::sin(a) * (hr + 4)), 13, 13);
        }
        // A flat ellipse fills the crown between the curls.
        hair.addEllipse(QPointF(head.x(), head.y() - hr + 2), 26, 14);
        break;
    }
    case 4: // buzz cut
        hair.moveTo(head.x() - hr + 1, head.y() - 4);
        hair.cubicTo(head.x() - hr, head.y() - hr - 8, head.x() + hr, head.y() - hr - 8, head.x() + hr - 1, head.y() - 4);
        hair.quadTo(head.x(), head.y() - hr + 6, head.x() - hr + 1, head.y() - 4);
        break;
    case 5: // side part with a quiff
        hair.moveTo(head.x() - hr - 2, head.y() + 4);
        hair.cubicTo(head.x() - hr - 8, head.y() - hr - 22, head.x() + hr + 14, head.y() - hr - 26, head.x() + hr + 2, head.y() + 4);
        hair.quadTo(head.x() + hr - 4, head.y() - 14, head.x() + hr - 14, head.y() - 20);
        hair.quadTo(head.x() - 8, head.y() - 12, head.x() - 16, head.y() - 26);
        hair.quadTo(head.x() - hr + 2, head.y() - 14, head.x() - hr - 2, head.y() + 4);
        break;
    case 6: // cap
        hair.moveTo(head.x() - hr - 2, head.y() - 6);
        hair.cubicTo(head.x() - hr - 2, head.y() - hr - 24, head.x() + hr + 2, head.y() - hr - 24, head.x() + hr + 2, head.y() - 6);
        hair.closeSubpath();
        // The brim sticks out to the right, from 8 units left of centre to 58 units right of it.
        hair.addRoundedRect(QRectF(head.x() - 8, head.y() - 14, hr + 30, 10), 5, 5);
        break;
    }
    // Winding fill lets overlapping subpaths, such as the curls or the bun and its base, fill as
    // one area; the default odd-even rule would leave the overlaps as holes.
    hair.setFillRule(Qt::WindingFill);
    p.drawPath(hair);
    if (look.hairStyle == 6) {
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(QPointF(head.x(), head.y() - hr - 8), 4, 4);
    }

    // Face: eyes, cheeks, smile.
    const QColor ink(52, 42, 40);
    p.setBrush(ink);
    p.drawEllipse(QPointF(head.x() - 13, head.y() + 4), 3.6, 4.2);
    p.drawEllipse(QPointF(head.x() + 13, head.y() + 4), 3.6, 4.2);
    p.setBrush(QColor(255, 120, 120, 70));
    p.drawEllipse(QPointF(head.x() - 22, head.y() + 16), 7, 4.5);
    p.drawEllipse(QPointF(head.x() + 22, head.y() + 16), 7, 4.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(ink, 3));
    // Qt arc angles are in sixteenths of a degree: starting at 200° and spanning 140° to 340°
    // gives the lower part of the ellipse, a smile; with a beard it is smaller and 4 units lower.
    if (!look.beard)
        p.drawArc(QRectF(head.x() - 10, head.y() + 10, 20, 14), 200 * 16, 140 * 16);
    else
        p.drawArc(QRectF(head.x() - 7, head.y() + 14, 14, 8), 200 * 16, 140 * 16);
    // Rims of 10 by 9 units are centred on the eyes and joined by a 6-unit bridge.
    if (look.glasses) {
        p.setPen(roundPen(QColor(40, 40, 48), 2.6));
        p.drawEllipse(QPointF(head.x() - 13, head.y() + 4), 10, 9);
        p.drawEllipse(QPointF(head.x() + 13, head.y() + 4), 10, 9);
        p.drawLine(QPointF(head.x() - 3, head.y() + 3), QPointF(head.x() + 3, head.y() + 3));
    }
    p.end();
    return img;
}

void drawPortraits()
{
    // Fields in order: background top and bottom, skin, hair, shirt, hair style, glasses, beard.
    const Look looks[8] = {
        {QColor(255, 214, 165), QColor(255, 170, 130), QColor(246, 208, 178), QColor(62, 44, 36), QColor(46, 134, 222), 0, false, false},
        {QColor(190, 226, 255), QColor(130, 190, 245), QColor(240, 198, 166), QColor(28, 24, 24), QColor(232, 86, 112), 1, false, false},
        {QColor(200, 240, 210), QColor(120, 206, 160), QColor(198, 144, 104), QColor(40, 30, 26), QColor(250, 190, 60), 3, false, false},
        {QColor(236, 214, 255), QColor(180, 150, 235), QColor(250, 220, 196), QColor(214, 150, 70), QColor(60, 70, 90), 2, true, false},
        {QColor(255, 236, 180), QColor(250, 200, 90), QColor(150, 100, 72), QColor(30, 26, 24), QColor(40, 168, 140), 4, false, true},
        {QColor(255, 205, 210), QColor(240, 140, 160), QColor(244, 204, 170), QColor(120, 70, 40), QColor(70, 90, 200), 5, true, false},
        {QColor(190, 236, 240), QColor(100, 200, 210), QColor(226, 178, 140), QColor(220, 70, 60), QColor(250, 250, 250), 6, false, false},
        {QColor(220, 224, 232), QColor(160, 170, 190), QColor(248, 216, 190), QColor(150, 60, 40), QColor(250, 120, 40), 7, false, false},
    };
    for (int i = 0; i < 8; ++i) {
        // Only the eighth portrait is 201 wide; portrait keeps scale 1 and shifts the figure half
        // a pixel right.
        const int w = i == 7 ? 201 : 200;
        save(portrait(w, 200, looks[i]), QStringLiteral("media/person/%1.jpg").arg(i + 1));
    }
    // sys/img/sf.jpg is a 371-px portrait with the side-part style and a shirt in the brand
    // colour.
    const Look standard{QColor(214, 236, 252), QColor(150, 200, 240), QColor(246, 212, 184), QColor(48, 40, 38), kBrand, 5, false, false};
    save(portrait(371, 371, standard), "sys/img/sf.jpg");
}

QPainterPath silhouette(const QPointF &c, double r)
{
    // Head and shoulders, scaled to a circle of radius r at c.
    QPainterPath path;
    // The head is an ellipse centred 0.22r above c; the shoulders run from 0.16r to 0.80r below c
    // and 0.66r to either side, united with the head into one path.
    path.addEllipse(QPointF(c.x(), c.y() - r * 0.22), r * 0.30, r * 0.32);
    QPainterPath shoulders;
    shoulders.moveTo(c.x() - r * 0.66, c.y() + r * 0.80);
    shoulders.cubicTo(c.x() - r * 0.66, c.y() + r * 0.22, c.x() - r * 0.30, c.y() + r * 0.16, c.x(), c.y() + r * 0.16);
    shoulders.cubicTo(c.x() + r * 0.30, c.y() + r * 0.16, c.x() + r * 0.66, c.y() + r * 0.22, c.x() + r * 0.66, c.y() + r * 0.80);
    shoulders.closeSubpath();
    return path.united(shoulders);
}

void drawPeerAvatar()
{
    QImage img = canvas(200, 200);
    QPainter p;
    begin(p, img);
    QPainterPath circle;
    circle.addEllipse(QRectF(2, 2, 196, 196));
    QLinearGradient g(0, 0, 0, 200);
    g.setColorAt(0, QColor(226, 233, 241));
    g.setColorAt(1, QColor(200, 212, 226));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(circle);
    // The clip trims the shoulders at the rim: at y = 182 they span 100 ± 64.7, while the disc is
    // only about ±53.7 wide there.
    p.setClipPath(circle);
    p.setBrush(QColor(128, 150, 176));
    p.drawPath(silhouette(QPointF(100, 104), 98));
    p.end();
    save(img, "sys/img/Customer Copy.png");
}

void drawOwnAvatar()
{
    QImage img = canvas(80, 80);
    QPainter p;
    begin(p, img);
    QPainterPath circle;
    circle.addEllipse(QRectF(1, 1, 78, 78));
    QLinearGradient g(0, 0, 0, 80);
    g.setColorAt(0, QColor(60, 182, 238));
    g.setColorAt(1, kBrandDark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(circle);
    p.setClipPath(circle);
    const QPointF c(40, 42);
    p.setBrush(Qt::white);
    p.drawPath(silhouette(c, 39));
    // Headset: a band over the head, ear pads and a microphone boom.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(QColor(30, 50, 80), 3));
    // The band is the arc from 10° to 170° of a 30-px circle centred 10 px above c, ending just
    // above the two pads.
    p.drawArc(QRectF(c.x() - 15, c.y() - 25, 30, 30), 10 * 16, 160 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 50, 80));
    p.drawRoundedRect(QRectF(c.x() - 17.5, c.y() - 14, 6, 10), 2.5, 2.5);
    p.drawRoundedRect(QRectF(c.x() + 11.5, c.y() - 14, 6, 10), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(QColor(30, 50, 80), 2));
    QPainterPath boom;
    boom.moveTo(c.x() - 14.5, c.y() - 5);
    boom.quadTo(c.x() - 13, c.y() + 3, c.x() - 4, c.y() + 2);
    p.drawPath(boom);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 50, 80));
    p.drawEllipse(QPointF(c.x() - 3, c.y() + 2), 2.6, 2.2);
    p.end();
    save(img, "sys/img/CustomerService.png");
}

void drawSpinner()
{
    // GifWriter keeps only alpha, so the dots are painted black at the opacity wanted and come out
    // in brand blue on white; 8 frames of 10 centiseconds make one turn 0.8 s.
    GifWriter gif(kBrand, Qt::white, 10);
    for (int f = 0; f < 8; ++f) {
        QImage img = canvas(16, 16);
        QPainter p;
        begin(p, img);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 8; ++i) {
            // The lead dot is darkest; the tail fades behind it.
            const int age = (f - i + 8) % 8;
            // Opacity drops 0.13 per step with a floor of 0.18, so the oldest dot (0.09 at age 7)
            // stays at 0.18, alpha 45, above the point where GifWriter makes a pixel transparent.
            const double a = std::max(0.18, 1.0 - age * 0.13);
            const double r = age == 0 ? 1.9 : 1.6;
            // Dot 0 is at the top; with y growing downward, each next dot is 45° further
            // clockwise, 5.3 px from the centre.
            const double angle = i * M_PI / 4 - M_PI / 2;
            p.setBrush(QColor(0, 0, 0, int(255 * a)));
            p.drawEllipse(QPointF(8 + 5.3 * std::cos(angle), 8 + 5.3 * std::sin(angle)), r, r);
        }
        p.end();
        gif.addFrame(img);
    }
    // Written directly rather than through save, so it relies on sys/img already existing; earlier
    // saves into sys/img called by main create it.
    QFile file(g_out + "/sys/img/loading4.gif");
    if (!file.open(QIODevice::WriteOnly) || file.write(gif.encode()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        ++g_failures;
    }
}

// --- main form -----------------------------------------------------------

void drawColorPanel()
{
    QImage img = canvas(40, 40);
    QPainter p;
    begin(p, img);
    QPainterPath disc;
    disc.addRoundedRect(QRectF(2, 2, 36, 36), 6, 6);
    // The conical gradient starts at 90°; fmod turns the last hue, 1.0, into 0, so the ring closes
    // on the hue it started with.
    QConicalGradient hues(20, 20, 90);
    for (int i = 0; i <= 6; ++i)
        hues.setColorAt(i / 6.0, QColor::fromHsvF(std::fmod(i / 6.0, 1.0), 0.85, 1.0));
    p.setPen(Qt::NoPen);
    p.setBrush(hues);
    p.drawPath(disc);
    // A white overlay, opaque at the centre and clear at radius 17, washes the hues toward white
    // in the middle.
    QRadialGradient white(20, 20, 17);
    white.setColorAt(0, QColor(255, 255, 255, 255));
    white.setColorAt(0.25, QColor(255, 255, 255, 160));
    white.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(white);
    p.drawPath(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 170), 1));
    p.drawRoundedRect(QRectF(2.5, 2.5, 35, 35), 5.5, 5.5);
    p.end();
    save(img, "sys/color_panle.png");
}

QPainterPath starPath(const QPointF &c, double outer, double inner)
{
    // Ten points alternate between the outer and inner radius, 36° apart, starting straight up.
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? outer : inner;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    return star;
}

void drawLevel()
{
    QImage img = canvas(64, 13);
    QPainter p;
    begin(p, img);
    QLinearGradient g(0, 0, 0, 13);
    g.setColorAt(0, QColor(255, 206, 84));
    g.setColorAt(1, QColor(240, 140, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // A radius of 6 on a 12-high pill rounds both ends fully.
    p.drawRoundedRect(QRectF(0.5, 0.5, 40, 12), 6, 6);
    p.setBrush(Qt::white);
    p.drawPath(starPath(QPointF(7.5, 6.7), 4.6, 2.0));
    QFont f("DejaVu Sans");
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // The label is centred in the strip from x 13 to 41, between the star and the pill's right
    // end.
    p.drawText(QRectF(13, 0, 28, 13), Qt::AlignCenter, QStringLiteral("LV12"));
    // Two earned stars after the badge.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 196, 60));
    p.drawPath(starPath(QPointF(48, 6.6), 5.4, 2.3));
    p.drawPath(starPath(QPointF(59, 6.6), 5.4, 2.3));
    p.end();
    save(img, "sys/level.png");
}

QPainterPath cloudPath(const QRectF &r)
{
    QPainterPath cloud;
    const double w = r.width(), h = r.height();
    // A rounded base over the lower 55% plus two overlapping bumps; the winding rule and
    // simplified merge them into one outline.
    cloud.addRoundedRect(QRectF(r.left(), r.top() + h * 0.45, w, h * 0.55), h * 0.27, h * 0.27);
    cloud.addEllipse(QRectF(r.left() + w * 0.14, r.top() + h * 0.22, w * 0.38, h * 0.62));
    cloud.addEllipse(QRectF(r.left() + w * 0.36, r.top(), w * 0.50, h * 0.80));
    cloud.setFillRule(Qt::WindingFill);
    return cloud.simplified();
}

void drawSun(QPainter &p, const QPointF &c, double r)
{
    // Eight rays from 1.35r to 1.75r out, with pen width 0.22r, drawn before the disc so the disc
    // lies on top.
    p.setPen(roundPen(QColor(255, 204, 64), r * 0.22));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(c.x() + std::cos(a) * r * 1.35, c.y() + std::sin(a) * r * 1.35),
                   QPointF(c.x() + std::cos(a) * r * 1.75, c.y() + std::sin(a) * r * 1.75));
    }
    QRadialGradient g(c, r);
    g.setColorAt(0, QColor(255, 236, 120));
    g.setColorAt(1, QColor(255, 188, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

void drawCloud(QPainter &p, const QRectF &r)
{
    const QPainterPath cloud = cloudPath(r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 40, 90, 40));
    // The shadow is the same outline 1.5 px lower, drawn first so the cloud covers all but its
    // lower rim.
    p.drawPath(cloud.translated(0, 1.5));
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, QColor(220, 232, 244));
    p.setBrush(g);
    p.drawPath(cloud);
}

void drawWeather()
{
    for (int kind = 1; kind <= 3; ++kind) {
        QImage img = canvas(46, 45);
        QPainter p;
        begin(p, img);
        // Kind 1 is a sun, 2 a cloud, 3 a smaller sun drawn before a cloud that partly covers it.
        if (kind == 1) {
            drawSun(p, QPointF(23, 22.5), 10);
        } else if (kind == 2) {
            drawCloud(p, QRectF(5, 11, 36, 23));
        } else {
            drawSun(p, QPointF(28, 16), 8);
            drawCloud(p, QRectF(4, 17, 32, 20));
        }
        p.end();
        save(img, QStringLiteral("media/wether/%1.png").arg(kind));
    }
}

// White for the theme colours; `ink` dark for light ones, where white fades.
void drawTools(QColor ink, const char *suffix)
{
    // Shared stroke width; each tool lambda reads it and ink by reference while the loop below
    // runs.
    const double pen = 2.6;
    struct Tool
    {
        const char *name;
        // Draws into a 50x50 canvas in its own pixel coordinates.
        std::function<void(QPainter &)> draw;
    };
    const Tool tools[] = {
        {"zone", [&](QPainter &p) {
             p.setPen(roundPen(ink, pen));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(25, 25), 15, 15);
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             p.drawPath(starPath(QPointF(25, 26), 9, 3.8));
         }},
        {"mail", [&](QPainter &p) {
             p.setPen(roundPen(ink, pen));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(10, 14, 30, 22), 3, 3);
             p.drawPolyline(QPolygonF({QPointF(11.5, 16), QPointF(25, 27), QPointF(38.5, 16)}));
         }},
        {"skin", [&](QPainter &p) {
             // A shirt: the theme is the app's clothing.
             QPainterPath shirt;
             shirt.moveTo(19, 11);
             shirt.quadTo(25, 16, 31, 11);
             shirt.lineTo(41, 16);
             shirt.lineTo(37, 24);
             shirt.lineTo(34, 22.5);
             shirt.lineTo(34, 39);
             shirt.lineTo(16, 39);
             shirt.lineTo(16, 22.5);
             shirt.lineTo(13, 24);
             shirt.lineTo(9, 16);
             shirt.closeSubpath();
             p.setPen(roundPen(ink, pen));
             p.setBrush(Qt::NoBrush);
             p.drawPath(shirt);
         }},
        {"talk", [&](QPainter &p) {
             p.setPen(roundPen(ink, pen));
             p.setBrush(Qt::NoBrush);
             QPainterPath a;
             a.addRoundedRect(QRectF(9, 11, 24, 17), 5, 5);
             a.moveTo(14, 28);
             a.lineTo(13, 33);
             a.lineTo(19, 28);
             p.drawPath(a.simplified());
             QPainterPath b;
             b.moveTo(36, 18);
             b.lineTo(37, 18);
             b.quadTo(41, 18, 41, 22);
             b.lineTo(41, 30);
             b.quadTo(41, 34, 37, 34);
             b.lineTo(36, 34);
             b.lineTo(37, 39);
             b.lineTo(31, 34);
             b.lineTo(24, 34);
             b.quadTo(20, 34, 20, 31);
             // This path is never closed, so no edge joins its end at (20, 31) to its start at
             // (36, 18), and its upper left stays open beside the first bubble.
             p.drawPath(b);
         }},
    };
    for (const Tool &t : tools) {
        QImage img = canvas(50, 50);
        QPainter p;
        begin(p, img);
        t.draw(p);
        p.end();
        // File names come out as sys/zib_tool_<name><suffix>.png, for example
        // zib_tool_mail_dark.png in the dark run.
        save(img, QStringLiteral("sys/zib_tool_%1%2.png").arg(t.name, suffix));
    }
}

void drawNavigation()
{
    // Each icon is drawn once in grey and once in brand blue; the tone word ends the name, as in
    // zibicon_p_blue.png.
    const struct { const char *tone; QColor colour; } tones[] = {{"gray", kGlyphGrey}, {"blue", kBrand}};
    for (const auto &tone : tones) {
        const QColor c = tone.colour;
        // p: one person.
        {
            QImage img = canvas(24, 24);
            QPainter p;
            begin(p, img);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(QPointF(12, 8), 4.6, 4.8);
            QPainterPath body;
            body.moveTo(3.5, 21);
            body.cubicTo(3.5, 15, 7.5, 13.8, 12, 13.8);
            body.cubicTo(16.5, 13.8, 20.5, 15, 20.5, 21);
            body.closeSubpath();
            p.drawPath(body);
            p.end();
            save(img, QStringLiteral("sys/zibicon_p_%1.png").arg(tone.tone));
        }
        // q: a group of two.
        {
            QImage img = canvas(24, 24);
            QPainter p;
            begin(p, img);
            p.setPen(Qt::NoPen);
            // The person behind is drawn first at alpha 150, then the front person in full colour
            // over it.
            QColor back = c;
            back.setAlpha(150);
            p.setBrush(back);
            p.drawEllipse(QPointF(16, 8), 3.6, 3.8);
            QPainterPath b2;
            b2.moveTo(12, 19.5);
            b2.cubicTo(12, 14.5, 14, 13, 16.5, 13);
            b2.cubicTo(20, 13, 22.5, 14.5, 22.5, 19.5);
            b2.closeSubpath();
            p.drawPath(b2);
            p.setBrush(c);
            p.drawEllipse(QPointF(9, 9), 4.2, 4.4);
            QPainterPath b1;
            b1.moveTo(1.5, 21);
            b1.cubicTo(1.5, 15.5, 5, 14.2, 9, 14.2);
            b1.cubicTo(13, 14.2, 16.5, 15.5, 16.5, 21);
            b1.closeSubpath();
            p.drawPath(b1);
            p.end();
            save(img, QStringLiteral("sys/zibicon_q_%1.png").arg(tone.tone));
        }
        // t: recent talks, a bubble with lines.
        {
            QImage img = canvas(24, 24);
            QPainter p;
            begin(p, img);
            QPainterPath bubble;
            bubble.addRoundedRect(QRectF(2.5, 3.5, 19, 14), 4, 4);
            QPainterPath tail;
            tail.moveTo(6, 16);
            tail.lineTo(5.5, 21.5);
            tail.lineTo(11, 16.5);
            tail.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // The tail is united with the rounded bubble so both fill as one shape.
            p.drawPath(bubble.united(tail));
            p.setPen(roundPen(Qt::white, 1.6));
            p.drawLine(QPointF(7, 8.5), QPointF(17, 8.5));
            p.drawLine(QPointF(7, 12.5), QPointF(13.5, 12.5));
            p.end();
            save(img, QStringLiteral("sys/zibicon_t_%1.png").arg(tone.tone));
        }
    }
}

void drawSearch()
{
    QImage img = canvas(16, 16);
    QPainter p;
    begin(p, img);
    p.setPen(roundPen(kGlyphGrey, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(6.8, 6.8), 4.6, 4.6);
    // The handle runs diagonally from the ring's lower right with a thicker pen than the ring.
    p.setPen(roundPen(kGlyphGrey, 2.2));
    p.drawLine(QPointF(10.3, 10.3), QPointF(13.8, 13.8));
    p.end();
    save(img, "sys/search.png");
}

void drawArrows()
{
    const struct { const char *name; double angle; QColor colour; } arrows[] = {
        {"arrow_r", 0, QColor(110, 120, 132)},
        {"arrow_d", 90, QColor(110, 120, 132)},
        {"arrow_r_g", 0, QColor(176, 184, 194)},
    };
    for (const auto &a : arrows) {
        QImage img = canvas(12, 12);
        QPainter p;
        begin(p, img);
        // One right-pointing triangle is built around the origin and rotated about the canvas
        // centre (6, 6); 90° makes it point down.
        p.translate(6, 6);
        p.rotate(a.angle);
        p.setPen(Qt::NoPen);
        p.setBrush(a.colour);
        p.drawPolygon(QPolygonF({QPointF(-2.2, -4), QPointF(3, 0), QPointF(-2.2, 4)}));
        p.end();
        save(img, QStringLiteral("sys/%1.png").arg(a.name));
    }
}

void drawGroups()
{
    // One group picture per colour, saved as media/qun/1.png to 4.png.
    const QColor backs[4] = {QColor(22, 154, 218), QColor(255, 140, 60), QColor(80, 190, 120), QColor(150, 110, 220)};
    for (int i = 0; i < 4; ++i) {
        QImage img = canvas(100, 100);
        QPainter p;
        begin(p, img);
        QPainterPath circle;
        circle.addEllipse(QRectF(2, 2, 96, 96));
        p.setPen(Qt::NoPen);
        p.setBrush(backs[i]);
        p.drawPath(circle);
        p.setClipPath(circle);
        QColor faded(255, 255, 255, 150);
        p.setBrush(faded);
        // Two faded silhouettes of radius 30 at the sides, then a larger white one of radius 40 in
        // the middle over them, all clipped to the disc.
        p.drawPath(silhouette(QPointF(30, 58), 30));
        p.drawPath(silhouette(QPointF(70, 58), 30));
        p.setBrush(Qt::white);
        p.drawPath(silhouette(QPointF(50, 60), 40));
        p.end();
        save(img, QStringLiteral("media/qun/%1.png").arg(i + 1));
    }
}

// Every picture on one page, each over a checkerboard and a blue field so
// transparent and white artwork both show.
bool writeSheet(const QString &path)
{
    QStringList files;
    QDir root(g_out);
    QStringList dirs{"sys", "sys/img", "media/person", "media/wether", "media/qun"};
    // Files are listed folder by folder in this fixed order and by name inside each folder, so the
    // sheet shows whatever is on disk, not only what this run wrote.
    for (const QString &d : dirs)
        for (const QString &f : QDir(root.filePath(d)).entryList({"*.png", "*.jpg", "*.gif"}, QDir::Files, QDir::Name))
            files << d + "/" + f;
    const int cell = 220, cols = 6;
    // One extra row holds the spinner frames: 61 files need (61 + 5) / 6 = 11 rows, so the sheet
    // has 12 rows and is 2640 px tall.
    const int rowsNeeded = (files.size() + cols - 1) / cols + 1;
    QImage sheet(cols * cell, rowsNeeded * cell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(248, 249, 251));
    QPainter p(&sheet);
    QFont f("DejaVu Sans");
    f.setPixelSize(11);
    p.setFont(f);
    int i = 0;
    for (const QString &rel : files) {
        QImageReader reader(root.filePath(rel));
        QImage img = reader.read();
        // Each cell keeps a 10 px margin and a 40 px band at the bottom: the box is 200x180 and
        // the label sits in the last 28 px of the cell.
        const QRect box((i % cols) * cell + 10, (i / cols) * cell + 10, cell - 20, cell - 40);
        // 10-px squares alternate with the parity of (x + y)/10 and are clipped to the box at its
        // right and bottom edges.
        for (int y = box.top(); y < box.bottom(); y += 10)
            for (int x = box.left(); x < box.right(); x += 10)
                p.fillRect(QRect(x, y, 10, 10).intersected(box), ((x + y) / 10) % 2 ? QColor(210, 214, 220) : QColor(236, 238, 242));
        p.fillRect(QRect(box.left(), box.top(), box.width() / 2, box.height()), kBrand);
        QImage shown = img;
        // Pictures larger than the box shrink to fit with their aspect ratio kept, so 371x371
        // becomes 180x180. Small ones grow by nearest-neighbour scaling so their pixels stay
        // visible: up to 24 wide four times (16x16 to 64x64), up to 64 wide twice (46x45 to
        // 92x90).
        if (img.width() > box.width() || img.height() > box.height())
            shown = img.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        else if (img.width() <= 24)
            shown = img.scaled(img.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation);
        else if (img.width() <= 64)
            shown = img.scaled(img.size() * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
        p.drawImage(box.center() - QPoint(shown.width() / 2, shown.height() / 2), shown);
        p.setPen(Qt::black);
        p.drawText(QRect((i % cols) * cell, (i / cols) * cell + cell - 28, cell, 26), Qt::AlignCenter,
                   QStringLiteral("%1 %2x%3").arg(rel).arg(img.width()).arg(img.height()));
        ++i;
    }
    // The animation's frames in a row, enlarged.
    QImageReader gif(root.filePath("sys/img/loading4.gif"));
    // The frame row begins one row below the last file row, 10 px down.
    const int y0 = ((files.size() + cols - 1) / cols) * cell + 10;
    for (int k = 0; k < gif.imageCount(); ++k) {
        gif.jumpToImage(k);
        // Each frame is enlarged to 96x96 by nearest-neighbour scaling and placed on white, 110 px
        // from the next.
        const QImage frame = gif.read().scaled(96, 96, Qt::KeepAspectRatio, Qt::FastTransformation);
        p.fillRect(QRect(10 + k * 110, y0, 96, 96), Qt::white);
        p.drawImage(10 + k * 110, y0, frame);
    }
    p.end();
    // The result reports only whether the sheet file was written; a picture that cannot be read
    // leaves its cell with just the background and a 0x0 label.
    return sheet.save(path);
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object, which would need a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            // Exit status is 0 after help, 2 on a usage error, otherwise 1 if any write failed and
            // 0 if none did.
            std::printf("%s", kUsage);
            return 0;
        }
    }
    QGuiApplication app(argc, argv);
    // What is left once the toolkit took its own options; no option is a folder.
    const QStringList args = app.arguments().mid(1);
    // The first remaining argument must be the output folder; if there is none, or it is an
    // option, usage is printed.
    if (args.isEmpty() || args.first().startsWith('-')) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    g_out = args.first();

    // Order matters where a step reads what an earlier one wrote: drawSpinner writes into sys/img,
    // which the earlier saves create, and the sheet comes last because it reads every file back.
    drawBack();
    drawLogo();
    drawCloseStrip(Qt::white, "sys/titlebar_btn_close.png");
    // For light theme colours, on which a white cross cannot be read.
    drawCloseStrip(QColor(51, 51, 51), "sys/titlebar_btn_close_dark.png");
    drawMinimiseStrip(Qt::white, "sys/titlebar_btn_min.png");
    drawMinimiseStrip(QColor(51, 51, 51), "sys/titlebar_btn_min_dark.png");
    drawTitlebarSheet();
    drawBanner();
    drawKeyboard();
    drawCheck();
    drawPortraits();
    drawPeerAvatar();
    drawOwnAvatar();
    drawSpinner();
    drawColorPanel();
    drawLevel();
    drawWeather();
    drawTools(Qt::white, "");
    drawTools(QColor(51, 51, 51), "_dark");
    drawNavigation();
    drawSearch();
    drawArrows();
    drawGroups();

    const int sheetAt = args.indexOf("--sheet");
    // Index 0 is the output folder, so --sheet must come later and have a file after it; a
    // trailing --sheet with nothing after it is ignored.
    if (sheetAt > 0 && sheetAt + 1 < args.size() && !writeSheet(args.at(sheetAt + 1))) {
        std::fprintf(stderr, "cannot write the contact sheet\n");
        ++g_failures;
    }
    return g_failures == 0 ? 0 : 1;
}
