#include "pieceadvances.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include <QByteArray>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace {
int gMinimumLength = 2000;

// Qt starts a new item after this many characters of one script.
const int kMaxItem = 4096;
// Characters of shaped pieces kept per font.
const qint64 kKeptPieceChars = 1 << 20;
// A line drawn on its own must itemize like its part of the whole text.
const int kMaxLine = 4000;
// Widths past this (1/64 pixel) are left to Qt, which sums them in 32 bits.
const qint64 kMaxWidth = qint64(1) << 30;
// QTextLine clamps widths to this many pixels.
const qreal kMaxLineWidth = INT_MAX / 256;
// Qt's mark for a right bearing not worked out yet: any positive value.
const qint64 kNoBearing = 1;

enum : quint8 {
    Known = 1,
    Eligible = 2,
    KernsRight = 4,
    BearingKnown = 8,
};

// Big-endian reads of a font table, zero past its end.
quint32 u16(const QByteArray &t, qint64 at)
{
    if (at < 0 || at + 2 > t.size())
        return 0;
    return quint32(quint8(t[int(at)])) << 8 | quint8(t[int(at + 1)]);
}

quint32 u32(const QByteArray &t, qint64 at)
{
    return u16(t, at) << 16 | u16(t, at + 2);
}

bool scriptAllowed(int script)
{
    switch (script) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
        return true;
    default:
        return false;
    }
}

bool directionAllowed(QChar::Direction direction)
{
    switch (direction) {
    case QChar::DirL:
    case QChar::DirEN:
    case QChar::DirES:
    case QChar::DirET:
    case QChar::DirCS:
    case QChar::DirON:
    case QChar::DirWS:
        return true;
    default:
        return false;
    }
}

bool categoryAllowed(QChar c)
{
    switch (c.category()) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    case QChar::Separator_Space:
        return c == QLatin1Char(' ');
    default:
        return false;
    }
}

// The negative part of a right bearing, as Qt adds it to a line's width.
qint64 overhang(qint64 bearing)
{
    return bearing == kNoBearing ? 0 : -bearing;
}
} // namespace

int PieceAdvances::minimumLength()
{
    return gMinimumLength;
}

void PieceAdvances::setMinimumLength(int length)
{
    gMinimumLength = length;
}

std::shared_ptr<PieceAdvances> PieceAdvances::of(const QFont &font)
{
    thread_local QHash<QString, std::shared_ptr<PieceAdvances>> fonts;
    // The key leaves out what is checked before pieces are trusted.
    const QString key = font.key()
                        + QString(" %1 %2 %3 %4 %5 %6")
                              .arg(int(font.styleStrategy()))
                              .arg(int(font.hintingPreference()))
                              .arg(font.kerning())
                              .arg(font.letterSpacing())
                              .arg(font.wordSpacing())
                              .arg(int(font.capitalization()));
    auto it = fonts.constFind(key);
    if (it != fonts.constEnd())
        return it.value();
    if (fonts.size() >= 16)
        fonts.clear(); // a few fonts are in use at a time
    std::shared_ptr<PieceAdvances> made(new PieceAdvances(font));
    fonts.insert(key, made);
    return made;
}

PieceAdvances::PieceAdvances(const QFont &font)
    : m_font(font),
      m_metrics(font),
      m_raw(QRawFont::fromFont(font))
{
    m_pages.resize(256);
    // Spacing, capitals or kerning switched off are not modelled.
    m_usable = font.kerning() && font.letterSpacing() == 0 && font.wordSpacing() == 0
               && font.capitalization() == QFont::MixedCase && readTables();
    m_minRightBearing = std::abs(std::min(0, int(m_metrics.minRightBearing() * 64)));
    m_usable = m_usable && agreesWithQt();
}

// A sample measured and wrapped both ways: a Qt that shapes or wraps
// otherwise than assumed here is left to do it all.
bool PieceAdvances::agreesWithQt()
{
    QString sample;
    for (int i = 0; i < 8; ++i)
        sample += QString::fromUtf8("The quick brown fox (AV, To, Wa) jumps over 1,234.5 lazy dogs; well-known "
                                    "e.g. \"x-ray\" 汉字，中文。%1 ")
                      .arg(i * 7919);
    qreal width = 0;
    if (!advance(sample, width) || width != m_metrics.horizontalAdvance(sample))
        return false;
    for (qreal lineWidth : {97.0, 240.0}) {
        std::vector<int> ends;
        std::vector<int> cuts;
        if (!wrap(sample, false, lineWidth, ends, cuts))
            return false;
        QTextLayout layout(sample, m_font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(lineWidth);
        layout.endLayout();
        if (layout.lineCount() != int(ends.size()))
            return false;
        for (int i = 0; i < layout.lineCount(); ++i) {
            if (layout.lineAt(i).textStart() + layout.lineAt(i).textLength() != ends[size_t(i)])
                return false;
        }
    }
    return true;
}

bool PieceAdvances::readTables()
{
    const QRawFont &raw = m_raw;
    if (!raw.isValid())
        return false;
    // Tables that shape text other than by substitutions and positionings.
    for (const char *tag : {"morx", "mort", "kerx", "kern", "trak"}) {
        if (!raw.fontTable(tag).isEmpty())
            return false;
    }
    const QByteArray gsub = raw.fontTable("GSUB");
    if (!gsub.isEmpty() && (gsub.size() < 10 || u16(gsub, u16(gsub, 8)) != 0))
        return false; // some substitution

    m_kernsRight.assign(65536, false);
    m_gdef = raw.fontTable("GDEF");
    const QByteArray gpos = raw.fontTable("GPOS");
    if (gpos.isEmpty())
        return true;
    if (gpos.size() < 10)
        return false;
    // One script with its default language only: every script Qt shapes
    // with falls back to it, so pairs are adjusted alike in all scripts.
    const qint64 scriptList = u16(gpos, 4);
    const quint32 script = quint32(u32(gpos, scriptList + 2));
    m_scriptFree = u16(gpos, scriptList) == 1
                   && (script == 0x44464c54 || script == 0x64666c74 || script == 0x6c61746e) // DFLT, dflt, latn
                   && u16(gpos, scriptList + u16(gpos, scriptList + 6) + 2) == 0;
    const qint64 list = u16(gpos, 8);
    const quint32 lookups = u16(gpos, list);
    for (quint32 l = 0; l < lookups; ++l) {
        const qint64 lookup = list + u16(gpos, list + 2 + 2 * l);
        quint32 type = u16(gpos, lookup);
        // Lookups that skip glyphs of some class could pair non-neighbours:
        // glyphs of those classes are left to Qt.
        const quint32 flags = u16(gpos, lookup + 2);
        if (flags & 0x2)
            m_skippedClasses |= 1u << 1;
        if (flags & 0x4)
            m_skippedClasses |= 1u << 2;
        if (flags & 0xff18)
            m_skippedClasses |= 1u << 3;
        const quint32 subtables = u16(gpos, lookup + 4);
        for (quint32 s = 0; s < subtables; ++s) {
            qint64 subtable = lookup + u16(gpos, lookup + 6 + 2 * s);
            if (type == 9) { // extension: the real type and offset follow
                const quint32 real = u16(gpos, subtable + 2);
                subtable += u32(gpos, subtable + 4);
                if (real != 2)
                    return false;
            } else if (type != 2) {
                return false;
            }
            // Only the first glyph's advance adjusted: the second is placed as
            // it would be without the first.
            if ((u16(gpos, subtable + 4) & ~0x4u) != 0 || u16(gpos, subtable + 6) != 0)
                m_firstOnly = false;
            const qint64 coverage = subtable + u16(gpos, subtable + 2);
            const quint32 format = u16(gpos, coverage);
            const quint32 count = u16(gpos, coverage + 2);
            if (format == 1) {
                for (quint32 g = 0; g < count; ++g)
                    m_kernsRight[u16(gpos, coverage + 4 + 2 * g)] = true;
            } else if (format == 2) {
                for (quint32 r = 0; r < count; ++r) {
                    const qint64 range = coverage + 4 + 6 * r;
                    for (quint32 g = u16(gpos, range); g <= u16(gpos, range + 2); ++g)
                        m_kernsRight[g] = true;
                }
            } else {
                return false;
            }
        }
    }
    return true;
}

const PieceAdvances::Char *PieceAdvances::charInfo(char16_t c)
{
    std::unique_ptr<Page> &page = m_pages[c >> 8];
    if (!page)
        page = std::make_unique<Page>();
    Char &info = page->chars[c & 0xff];
    if (!(info.flags & Known)) {
        info.flags = Known;
        const QChar ch(c);
        // Halfwidth voiced marks join the character before them.
        const bool joins = c == 0xff9e || c == 0xff9f;
        if (!ch.isSurrogate() && !joins && categoryAllowed(ch) && directionAllowed(ch.direction())
            && scriptAllowed(ch.script())) {
            const QVector<quint32> glyphs = m_raw.glyphIndexesForString(QString(ch));
            if (m_raw.supportsCharacter(ch) && glyphs.size() == 1 && glyphs[0] != 0
                && !(m_skippedClasses & (1u << glyphClass(ch, glyphs[0])))) {
                info.flags |= Eligible;
                if (m_kernsRight[glyphs[0]])
                    info.flags |= KernsRight;
                info.advance = qRound(m_metrics.horizontalAdvance(QString(ch)) * 64);
            }
        }
    }
    return (info.flags & Eligible) ? &info : nullptr;
}

int PieceAdvances::glyphClass(QChar c, quint32 glyph) const
{
    const qint64 def = u16(m_gdef, 4);
    if (m_gdef.isEmpty() || def == 0) {
        // Without classes in the font, marks are told by their category.
        const QChar::Category category = c.category();
        const bool mark = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
                          || category == QChar::Mark_Enclosing;
        return mark ? 3 : 1;
    }
    if (u16(m_gdef, def) == 1) {
        const quint32 first = u16(m_gdef, def + 2);
        if (glyph < first || glyph - first >= u16(m_gdef, def + 4))
            return 0;
        return int(u16(m_gdef, def + 6 + 2 * (glyph - first)));
    }
    const quint32 ranges = u16(m_gdef, def + 2);
    for (quint32 r = 0; r < ranges; ++r) {
        const qint64 range = def + 4 + 6 * r;
        if (glyph >= u16(m_gdef, range) && glyph <= u16(m_gdef, range + 2))
            return int(u16(m_gdef, range + 4));
    }
    return 0;
}

qint32 PieceAdvances::rightBearing(char16_t c)
{
    Char &info = m_pages[c >> 8]->chars[c & 0xff];
    if (!(info.flags & BearingKnown)) {
        // As the line breaker takes it: truncated to 1/64, negative part only.
        info.rightBearing = std::min(0, int(m_metrics.rightBearing(QChar(c)) * 64));
        info.flags |= BearingKnown;
    }
    return info.rightBearing;
}

bool PieceAdvances::pieceAdvances(QStringView text, const Run &run, int from, int to, qint32 *out)
{
    const int length = to - from;
    // Shaped alone, a piece of characters common to all scripts is shaped
    // as such, not in its item's script: only the same where the font
    // positions every script alike.
    if (!m_scriptFree && run.script != QChar::Script_Common) {
        bool common = true;
        for (int i = from; i < to && common; ++i)
            common = text[i].script() <= QChar::Script_Common;
        if (common)
            return false;
    }
    const QString piece = text.mid(from, length).toString();
    auto it = m_pieces.constFind(piece);
    if (it == m_pieces.constEnd()) {
        // Positions of its glyphs, one per character, shaped together.
        QTextLayout layout(piece, m_font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        layout.createLine().setLineWidth(kMaxLineWidth);
        layout.endLayout();
        std::vector<qint64> xs;
        xs.reserve(size_t(length) + 1);
        for (const QGlyphRun &glyphs : layout.glyphRuns()) {
            for (const QPointF &at : glyphs.positions())
                xs.push_back(qRound64(at.x() * 64));
        }
        if (int(xs.size()) != length)
            return false;
        xs.push_back(qRound64(m_metrics.horizontalAdvance(piece) * 64));
        std::vector<qint32> advances(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i)
            advances[size_t(i)] = qint32(xs[size_t(i) + 1] - xs[size_t(i)]);
        if (m_pieceChars > kKeptPieceChars) {
            m_pieces.clear();
            m_pieceChars = 0;
        }
        m_pieceChars += length;
        it = m_pieces.insert(piece, std::move(advances));
    }
    std::copy(it.value().begin(), it.value().end(), out);
    return true;
}

bool PieceAdvances::shape(QStringView text, std::vector<qint32> &advances, std::vector<Run> &runs)
{
    if (!m_usable)
        return false;
    const int n = int(text.size());
    advances.resize(size_t(n));
    runs.clear();
    // Scripts as Qt resolves them: characters common to all scripts take the
    // script before them, or at the start the first one after them.
    std::vector<quint8> scripts(static_cast<size_t>(n));
    int sor = 0;
    int script = QChar::Script_Common;
    for (int i = 0; i < n; ++i) {
        const Char *info = charInfo(text[i].unicode());
        if (!info)
            return false;
        const int own = text[i].script();
        if (own == script || own <= QChar::Script_Common)
            continue;
        if (script <= QChar::Script_Common) {
            script = own;
            continue;
        }
        std::fill(scripts.begin() + sor, scripts.begin() + i, quint8(script));
        sor = i;
        script = own;
    }
    std::fill(scripts.begin() + sor, scripts.end(), quint8(script));

    // Items: a script change, or kMaxItem characters.
    int start = 0;
    for (int i = 1; i <= n; ++i) {
        if (i < n && (scripts[size_t(i)] == scripts[size_t(start)] || text[i] == QLatin1Char('.'))
            && i - start < kMaxItem)
            continue;
        runs.push_back({start, i, scripts[size_t(start)]});
        start = i;
    }

    // Pieces end after a character that adjusts no neighbour, and with items.
    for (const Run &run : runs) {
        for (int from = run.start; from < run.end;) {
            int to = from + 1;
            while (to < run.end && (charInfo(text[to - 1].unicode())->flags & KernsRight))
                ++to;
            if (to - from == 1)
                advances[size_t(from)] = charInfo(text[from].unicode())->advance;
            else if (!pieceAdvances(text, run, from, to, advances.data() + from))
                return false;
            from = to;
        }
    }
    return true;
}

bool PieceAdvances::advance(QStringView text, qreal &width)
{
    std::vector<qint32> advances;
    std::vector<Run> runs;
    if (!shape(text, advances, runs))
        return false;
    qint64 sum = 0;
    for (qint32 a : advances)
        sum += a;
    if (sum >= kMaxWidth)
        return false;
    width = sum / 64.0;
    return true;
}

// The line breaking below follows QTextLine's: words (up to a break
// opportunity or a space) are added while the line with the word, and the
// overhang of the word's last glyph where it could matter, fits the width;
// spaces after the last word do not count; a line whose first word does not
// fit is laid out again breaking anywhere. Its quirks are kept: the overhang
// is only looked at where the font's least right bearing could reach past
// the width, and the glyph it takes as the one before a word that starts an
// item is read from that item's glyphs.
bool PieceAdvances::wrap(QStringView paragraph, bool separated, qreal width, std::vector<int> &ends,
                         std::vector<int> &cuts)
{
    ends.clear();
    cuts.clear();
    const int n = int(paragraph.size());
    std::vector<qint32> adv;
    std::vector<Run> runs;
    if (n == 0 || !shape(paragraph, adv, runs))
        return false;
    std::vector<qint64> sums(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        sums[size_t(i) + 1] = sums[size_t(i)] + adv[size_t(i)];
    if (sums[size_t(n)] >= kMaxWidth)
        return false;
    const qint64 lineWidth = qint64(std::min(std::max(width, 0.0), kMaxLineWidth) * 64);

    // Where a word ends: a space, a break opportunity or the end.
    std::vector<bool> stops(size_t(n) + 1, false);
    stops[size_t(n)] = true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, paragraph.data(), n);
    for (int at = finder.toNextBoundary(); at >= 0 && at < n; at = finder.toNextBoundary())
        stops[size_t(at)] = true;
    for (int i = 0; i < n; ++i) {
        if (paragraph[i] == QLatin1Char(' '))
            stops[size_t(i)] = true;
    }
    std::vector<int> nextStop(size_t(n) + 1, n);
    for (int i = n - 1; i >= 0; --i)
        nextStop[size_t(i)] = stops[size_t(i) + 1] ? i + 1 : nextStop[size_t(i) + 1];
    auto kerns = [&](int i) { return (charInfo(paragraph[i].unicode())->flags & KernsRight) != 0; };
    if (separated)
        runs.push_back({n, n + 1, QChar::Script_Common});
    auto runOf = [&](int at) {
        auto it = std::upper_bound(runs.begin(), runs.end(), at, [](int x, const Run &r) { return x < r.start; });
        return int(it - runs.begin()) - 1;
    };
    // The glyph Qt saves as the one before position `at`, reading the
    // cluster of at - 1 in the glyphs of item `item`; -1 for none.
    auto saved = [&](int at, int item) {
        if (at <= 0)
            return -1;
        const Run &cur = runs[size_t(item)];
        if (at - 1 >= cur.start)
            return at - 1;
        const int index = at - 1 - runs[size_t(runOf(at - 1))].start;
        return index < cur.end - cur.start ? cur.start + index : -1;
    };
    auto bearing = [&](int at) { return qint64(rightBearing(paragraph[at].unicode())); };

    struct Line
    {
        int length = 0;
        int trailing = 0;
    };
    auto layLine = [&](int from, bool anywhere) {
        qint64 lineW = 0, tmpW = 0, spaceW = 0;
        int lineLen = 0, tmpLen = 0, spaceLen = 0;
        qint64 rb = kNoBearing;
        int previous = -1;
        bool white = true;
        int pos = from;
        int item = -1;
        int newItem = runOf(from);
        int end = 0;
        const int itemCount = int(runs.size());
        auto newWidth = [&] { return lineW + tmpW + spaceW + overhang(rb); };
        auto full = [&] {
            if (lineLen && newWidth() > lineWidth)
                return true;
            lineLen += tmpLen + spaceLen;
            lineW += tmpW + spaceW;
            tmpW = spaceW = 0;
            tmpLen = spaceLen = 0;
            return false;
        };
        bool found = false;
        while (newItem < itemCount) {
            rb = kNoBearing;
            if (newItem != item) {
                item = newItem;
                pos = std::max(from, runs[size_t(item)].start);
                end = runs[size_t(item)].end;
            }
            if (separated && item == itemCount - 1) { // the line separator
                white = true;
                ++tmpLen;
                if (previous >= 0)
                    rb = bearing(previous);
                lineLen += tmpLen;
                lineW += tmpW;
                found = true;
                break;
            }
            if (paragraph[pos] == QLatin1Char(' ')) {
                white = true;
                while (pos < end && paragraph[pos] == QLatin1Char(' ')) {
                    ++spaceLen;
                    spaceW += adv[size_t(pos)];
                    ++pos;
                }
                if (spaceW > lineWidth) {
                    spaceW = lineWidth;
                    found = true;
                    break;
                }
            } else {
                white = false;
                previous = saved(pos, item);
                const int to = anywhere ? pos + 1 : std::min(nextStop[size_t(pos)], end);
                tmpLen += to - pos;
                tmpW += sums[size_t(to)] - sums[size_t(pos)];
                pos = to;
                if (stops[size_t(pos)] || anywhere) {
                    const qint64 before = rb;
                    if (newWidth() + m_minRightBearing > lineWidth)
                        rb = bearing(pos - 1);
                    if (full()) {
                        if (before != kNoBearing)
                            rb = before;
                        else if (previous >= 0)
                            rb = bearing(previous);
                        found = true;
                        break;
                    }
                }
                previous = saved(pos, item);
            }
            if (pos == end)
                newItem = item + 1;
        }
        if (!found)
            full();
        if (rb == kNoBearing && !white && pos > 0)
            rb = bearing(pos - 1);
        lineW += overhang(rb);
        if (lineLen == 0) {
            lineLen += tmpLen;
            lineW += tmpW;
        }
        return std::make_tuple(Line{lineLen, spaceLen}, lineW);
    };

    for (int from = 0; from < n;) {
        auto [line, lineW] = layLine(from, false);
        if (lineW > lineWidth)
            line = std::get<0>(layLine(from, true));
        const int next = from + line.length + line.trailing;
        if (next <= from)
            return false;
        const int end = std::min(next, n);
        // Drawn on its own, the line must be shaped as within the whole: no
        // adjustment across its start, no item cut where the whole has none.
        if (end - from > kMaxLine || (from > 0 && !m_firstOnly && kerns(from - 1)))
            return false;
        ends.push_back(end);
        if (next > n)
            break; // the separator ended the line
        if (next == n && separated)
            return false; // the separator alone on a line has a height of its own
        from = next;
    }

    // Where the whole text starts items: a line drawn on its own starts
    // them there too.
    for (size_t r = 1; r < runs.size() && runs[r].start < n; ++r)
        cuts.push_back(runs[r].start);
    // A line starting with common characters shapes them in the script after
    // them; pairs among them must not be adjusted.
    for (size_t l = 1; l < ends.size() && !m_scriptFree; ++l) {
        for (int i = ends[l - 1]; i + 1 < ends[l] && paragraph[i].script() <= QChar::Script_Common; ++i) {
            if (kerns(i))
                return false;
        }
    }
    return true;
}
