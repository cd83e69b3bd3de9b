#include "emojitext.h"

#include <algorithm>
#include <cmath>

#include <QCache>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>

namespace {
// Text between break opportunities is shaped in pieces of at most this many
// characters, so that a huge word neither fills the cache nor overflows Qt's
// fixed-point widths.
const int kMaxPiece = 256;
// Layouts kept for the next ask (a row's paragraphs are measured, then laid
// out), by their characters in all.
const int kKeptChars = 1 << 18;
// Qt shapes emoji slowly (a tenth of a millisecond each, every layout): it
// gets paragraphs of right-to-left text or controls only with this few.
const int kMostForQt = 64;

// Characters that could start or mark an emoji cluster.
bool mayBeEmoji(char16_t u)
{
    return QChar::isSurrogate(u) || u == 0xFE0F || u == 0x20E3 || (u >= 0x231A && u <= 0x2B55);
}

// Where Qt's own layout is wanted: controls, and anything of right-to-left
// text (or its embedding controls), which a row of blocks placed left to right
// would misorder.
bool leftToQt(uint c)
{
    const QChar::Direction d = QChar::direction(c);
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2066 && c <= 0x2069) || d == QChar::DirR || d == QChar::DirAL || d == QChar::DirAN;
}

// Calls `visit(from, to)` for each grapheme cluster of `text`.
template <typename Visit>
void forEachCluster(QStringView text, Visit visit)
{
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.data(), int(text.size()));
    for (int at = 0, end = clusters.toNextBoundary(); end > 0; at = end, end = clusters.toNextBoundary())
        visit(at, end);
}
} // namespace

std::shared_ptr<const EmojiText> EmojiText::of(QStringView paragraph, const QFont &font)
{
    const auto candidates = std::count_if(paragraph.begin(), paragraph.end(), [](QChar c) { return mayBeEmoji(c.unicode()); });
    if (candidates == 0)
        return nullptr;
    if (candidates <= kMostForQt) {
        const QVector<uint> points = paragraph.toUcs4();
        if (std::any_of(points.begin(), points.end(), leftToQt))
            return nullptr;
    }
    // Kept by characters, a paragraph found to hold no emoji too.
    thread_local QCache<QString, std::shared_ptr<const EmojiText>> kept(kKeptChars);
    const QString text = paragraph.toString();
    std::shared_ptr<const EmojiText> made;
    if (const auto *found = kept.object(text))
        made = *found;
    if (!made || made->m_font != font) {
        made = std::make_shared<const EmojiText>(text, font);
        kept.insert(text, new std::shared_ptr<const EmojiText>(made), text.size());
    }
    return made->m_hasEmoji ? made : nullptr;
}

EmojiText::EmojiText(const QString &paragraph, const QFont &font)
    : m_text(paragraph), m_font(font), m_blocks(InlineBlocks::of(font))
{
    std::vector<bool> breaks(size_t(paragraph.size()) + 1, false);
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, paragraph);
    for (int at = lines.toNextBoundary(); at > 0; at = lines.toNextBoundary())
        breaks[size_t(at)] = true;
    int start = 0; // of the text piece being gathered
    forEachCluster(paragraph, [&](int at, int end) {
        const QStringView cluster = QStringView(paragraph).mid(at, end - at);
        const auto emoji = end - at > 1 || mayBeEmoji(cluster[0].unicode()) ? m_blocks->emoji(cluster) : std::nullopt;
        if (at > start && (emoji || breaks[size_t(at)] || at - start >= kMaxPiece)) {
            addText(start, at, breaks[size_t(start)]);
            start = at;
        }
        if (emoji) {
            m_units.push_back({at, end, *emoji, true, breaks[size_t(at)]});
            m_advance += emoji->advance;
            m_hasEmoji = true;
            start = end;
        }
    });
    if (start < paragraph.size())
        addText(start, paragraph.size(), breaks[size_t(start)]);
}

void EmojiText::addText(int from, int to, bool breakBefore)
{
    m_units.push_back({from, to, m_blocks->piece(m_text.mid(from, to - from)).block, false, breakBefore});
    m_advance += m_units.back().block.advance;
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
    auto place = [&](const InlineBlocks::Block &block, qreal advance) {
        x += advance;
        ascent = std::max<qreal>(ascent, block.ascent);
        descent = std::max<qreal>(descent, block.descent);
        empty = false;
    };
    for (size_t i = 0; i < m_units.size();) {
        // The units up to the next break opportunity; trailing spaces may
        // hang past the line's end.
        size_t j = i + 1;
        qreal advance = m_units[i].block.advance;
        for (; j < m_units.size() && !m_units[j].breakBefore; ++j)
            advance += m_units[j].block.advance;
        const qreal trimmed = advance - m_units[j - 1].block.advance + m_units[j - 1].block.trimmed;
        if (!empty && x + trimmed > width)
            close(m_units[i].from);
        for (size_t k = i; k < j; ++k) {
            const Unit &unit = m_units[k];
            if (trimmed > width && x + unit.block.trimmed > width) {
                // Wider than a line: broken between units, and a piece
                // wider than a line between its grapheme clusters.
                if (!empty)
                    close(unit.from);
                if (!unit.emoji && unit.block.trimmed > width) {
                    forEachCluster(QStringView(m_text).mid(unit.from, unit.to - unit.from), [&](int at, int end) {
                        const InlineBlocks::Block part = m_blocks->piece(m_text.mid(unit.from + at, end - at)).block;
                        if (!empty && x + part.trimmed > width)
                            close(unit.from + at);
                        place(unit.block, part.advance);
                    });
                    continue;
                }
            }
            place(unit.block, unit.block.advance);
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
    QPointF at = baseline;
    for (size_t k = size_t(first - m_units.begin()) - 1; k < m_units.size() && m_units[k].from < line.to; ++k) {
        const Unit &unit = m_units[k];
        const int from = std::max(unit.from, line.from);
        const int to = std::min(unit.to, line.to);
        if (unit.emoji) {
            m_blocks->drawEmoji(painter, at, QStringView(m_text).mid(from, to - from));
        } else if (from == unit.from && to == unit.to) {
            const QStringView piece = QStringView(m_text).mid(from, to - from);
            if (!piece.trimmed().isEmpty()) // blanks draw nothing
                m_blocks->drawText(painter, at, piece.toString());
        } else { // part of a piece broken between grapheme clusters, drawn as measured
            forEachCluster(QStringView(m_text).mid(from, to - from), [&](int start, int end) {
                const QString part = m_text.mid(from + start, end - start);
                m_blocks->drawText(painter, at, part);
                at.rx() += m_blocks->piece(part).block.advance;
            });
            continue;
        }
        at.rx() += unit.block.advance;
    }
}
