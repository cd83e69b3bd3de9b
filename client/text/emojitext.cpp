#include "emojitext.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "emojiimages.h"

namespace {
const int kKeptFonts = 4;
const int kKeptPieces = 8192;
// Text between break opportunities is shaped in pieces of at most this many
// characters, so that a huge word neither fills the cache nor overflows Qt's
// fixed-point widths.
const int kMaxPiece = 256;
// Layouts kept for the next ask, and the longest paragraph kept.
const size_t kKeptTexts = 8;
const int kMaxKeptText = 1 << 16;

char32_t codePointAt(QStringView text, int &at)
{
    const QChar c = text[at++];
    if (c.isHighSurrogate() && at < text.size() && text[at].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[at++]);
    return c.unicode();
}

// Characters that could start or mark an emoji cluster.
bool mayBeEmoji(char16_t u)
{
    return QChar::isSurrogate(u) || u == 0xFE0F || u == 0x20E3 || (u >= 0x231A && u <= 0x2B55);
}

// Where Qt's own layout is needed: controls, and anything of right-to-left
// text, which a row of blocks placed left to right would misorder.
bool leftToQt(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || c == 0x2028 || c == 0x2029)
        return true;
    switch (QChar::direction(c)) {
    case QChar::DirR: case QChar::DirAL: case QChar::DirAN: case QChar::DirRLE: case QChar::DirRLO:
    case QChar::DirLRE: case QChar::DirLRO: case QChar::DirPDF: case QChar::DirRLI: case QChar::DirLRI:
    case QChar::DirFSI: case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

struct Piece
{
    float advance;
    float trimmed;
    float ascent;
    float descent;
    QList<QGlyphRun> runs; // placed with the line's top left at (0, 0)
};
} // namespace

struct EmojiText::Shapes
{
    QFont font;
    std::shared_ptr<EmojiImages> images;
    QHash<QString, Piece> pieces;

    static std::shared_ptr<Shapes> of(const QFont &font)
    {
        thread_local QHash<QString, std::shared_ptr<Shapes>> fonts;
        const QString key = font.key();
        auto it = fonts.constFind(key);
        if (it != fonts.constEnd())
            return it.value();
        if (fonts.size() >= kKeptFonts)
            fonts.clear();
        return fonts.insert(key, std::make_shared<Shapes>(Shapes{font, EmojiImages::of(font), {}})).value();
    }

    const Piece &piece(const QString &text)
    {
        auto it = pieces.constFind(text);
        if (it != pieces.constEnd())
            return it.value();
        if (pieces.size() >= kKeptPieces)
            pieces.clear();
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        return pieces
            .insert(text, {float(line.horizontalAdvance()), float(line.naturalTextWidth()), float(line.ascent()),
                           float(line.descent()), layout.glyphRuns()})
            .value();
    }

    // Draws a piece of text with its pen origin at `at`; returns its advance.
    qreal draw(QPainter *painter, const QPointF &at, const QString &text)
    {
        const Piece &p = piece(text);
        for (const QGlyphRun &run : p.runs)
            painter->drawGlyphRun(at - QPointF(0, p.ascent), run);
        return p.advance;
    }
};

std::shared_ptr<const EmojiText> EmojiText::of(QStringView paragraph, const QFont &font)
{
    if (std::none_of(paragraph.begin(), paragraph.end(), [](QChar c) { return mayBeEmoji(c.unicode()); }))
        return nullptr;
    for (int at = 0; at < paragraph.size();) {
        if (leftToQt(codePointAt(paragraph, at)))
            return nullptr;
    }
    thread_local std::vector<std::shared_ptr<const EmojiText>> kept; // the latest last
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if ((*it)->m_text == paragraph && (*it)->m_font == font) {
            std::rotate(it, it + 1, kept.end());
            return kept.back();
        }
    }
    auto made = std::make_shared<const EmojiText>(paragraph.toString(), font);
    if (!made->m_hasEmoji)
        return nullptr;
    if (paragraph.size() <= kMaxKeptText) {
        if (kept.size() >= kKeptTexts)
            kept.erase(kept.begin());
        kept.push_back(made);
    }
    return made;
}

EmojiText::EmojiText(const QString &paragraph, const QFont &font)
    : m_text(paragraph), m_font(font), m_shapes(Shapes::of(font))
{
    std::vector<bool> breaks(size_t(paragraph.size()) + 1, false);
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, paragraph);
    for (int at = lines.toNextBoundary(); at > 0; at = lines.toNextBoundary())
        breaks[size_t(at)] = true;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, paragraph);
    int start = 0; // of the text piece being gathered
    EmojiImages::Block block;
    for (int at = 0, end = graphemes.toNextBoundary(); end > 0; at = end, end = graphemes.toNextBoundary()) {
        const bool emoji = (end - at > 1 || mayBeEmoji(paragraph[at].unicode()))
                           && m_shapes->images->block(QStringView(paragraph).mid(at, end - at), block);
        if (at > start && (emoji || breaks[size_t(at)] || at - start >= kMaxPiece)) {
            addText(start, at, breaks[size_t(start)]);
            start = at;
        }
        if (emoji) {
            m_units.push_back({at, float(block.advance), float(block.advance), float(block.ascent),
                               float(block.descent), true, breaks[size_t(at)]});
            m_advance += block.advance;
            m_hasEmoji = true;
            start = end;
        }
    }
    if (start < paragraph.size())
        addText(start, paragraph.size(), breaks[size_t(start)]);
}

void EmojiText::addText(int from, int to, bool breakBefore)
{
    const Piece &piece = m_shapes->piece(m_text.mid(from, to - from));
    m_units.push_back({from, piece.advance, piece.trimmed, piece.ascent, piece.descent, false, breakBefore});
    m_advance += piece.advance;
}

int EmojiText::endOf(size_t unit) const
{
    return unit + 1 < m_units.size() ? m_units[unit + 1].from : m_text.size();
}

std::vector<EmojiText::Line> EmojiText::wrap(qreal width) const
{
    const QFontMetricsF metrics(m_font); // every line is at least as high as the font's
    std::vector<Line> lines;
    int from = 0;
    qreal x = 0, ascent = metrics.ascent(), descent = metrics.descent();
    bool empty = true;
    auto close = [&](int at) {
        lines.push_back({from, at, ascent, std::ceil(ascent + descent)});
        from = at;
        x = 0;
        ascent = metrics.ascent();
        descent = metrics.descent();
        empty = true;
    };
    auto place = [&](const Unit &unit, qreal advance) {
        x += advance;
        ascent = std::max<qreal>(ascent, unit.ascent);
        descent = std::max<qreal>(descent, unit.descent);
        empty = false;
    };
    for (size_t i = 0; i < m_units.size();) {
        // The units up to the next break opportunity; trailing spaces may
        // hang past the line's end.
        size_t j = i + 1;
        qreal advance = m_units[i].advance;
        for (; j < m_units.size() && !m_units[j].breakBefore; ++j)
            advance += m_units[j].advance;
        const qreal trimmed = advance - m_units[j - 1].advance + m_units[j - 1].trimmed;
        if (!empty && x + trimmed > width)
            close(m_units[i].from);
        for (size_t k = i; k < j; ++k) {
            const Unit &unit = m_units[k];
            if (trimmed <= width || x + unit.trimmed <= width) {
                place(unit, unit.advance);
                continue;
            }
            // The units are wider than a line: broken between them, and
            // a piece wider than a line between its grapheme clusters.
            if (!empty)
                close(unit.from);
            if (unit.emoji || unit.trimmed <= width) {
                place(unit, unit.advance);
                continue;
            }
            const int end = endOf(k);
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m_text.constData() + unit.from, end - unit.from);
            for (int at = 0, next = graphemes.toNextBoundary(); next > 0; at = next, next = graphemes.toNextBoundary()) {
                const Piece &piece = m_shapes->piece(m_text.mid(unit.from + at, next - at));
                if (!empty && x + piece.trimmed > width)
                    close(unit.from + at);
                place(unit, piece.advance);
            }
        }
        i = j;
    }
    if (!empty || lines.empty())
        close(m_text.size());
    return lines;
}

void EmojiText::draw(QPainter *painter, const QPointF &baseline, const Line &line) const
{
    auto first = std::upper_bound(m_units.begin(), m_units.end(), line.from,
                                  [](int at, const Unit &unit) { return at < unit.from; });
    qreal x = baseline.x();
    for (size_t k = size_t(first - m_units.begin()) - 1; k < m_units.size() && m_units[k].from < line.to; ++k) {
        const Unit &unit = m_units[k];
        const int from = std::max(unit.from, line.from);
        const int to = std::min(endOf(k), line.to);
        if (unit.emoji) {
            m_shapes->images->draw(painter, QPointF(x, baseline.y()), QStringView(m_text).mid(from, to - from));
            x += unit.advance;
        } else if (from == unit.from && to == endOf(k)) {
            x += m_shapes->draw(painter, QPointF(x, baseline.y()), m_text.mid(from, to - from));
        } else { // part of a piece broken between grapheme clusters, drawn as measured
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m_text.constData() + from, to - from);
            for (int at = 0, next = graphemes.toNextBoundary(); next > 0; at = next, next = graphemes.toNextBoundary())
                x += m_shapes->draw(painter, QPointF(x, baseline.y()), m_text.mid(from + at, next - at));
        }
    }
}
