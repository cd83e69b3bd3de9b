#include "pieceadvances.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <tuple>

#include <QByteArray>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtMath>

namespace {
int gMinimumLength = 2000;

// Qt starts a new item after this many characters of one script.
const int kMaxItem = 4096;
// Characters of shaped pieces kept per font.
const qint64 kKeptPieceChars = 1 << 20;
// Characters past the basic plane kept per font.
const size_t kKeptAstral = 1 << 16;
// Characters of a piece shaped as a cluster at most; longer ones are left to Qt.
const int kMaxCluster = 64;
// Fallback faces told apart per font; characters of any further one are left to Qt.
const size_t kMaxFallbacks = 8;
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
    After = 16, // of a fallback face, its glyph matched after another's by some lookup
    Joiner = 32,  // joins the character before it into one emoji: takes its face
};

// Characters that make emoji sequences of the characters before them.
bool joiner(char32_t c)
{
    return c == 0x200d || c == 0xfe0e || c == 0xfe0f || c == 0x20e3 || (c >= 0xe0020 && c <= 0xe007f);
}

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
    case QChar::Script_Unknown: // not assigned yet in Qt's tables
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

bool categoryAllowed(char32_t c)
{
    switch (QChar::category(c)) {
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
        return c == ' ';
    case QChar::Other_NotAssigned: // newer than Qt's tables, as emoji often are
        return !QChar::isNonCharacter(c);
    default:
        return false;
    }
}

// Glyphs a coverage table lists; false for a format not known.
template<typename Add>
bool coverage(const QByteArray &t, qint64 at, Add add)
{
    const quint32 format = u16(t, at);
    const quint32 count = u16(t, at + 2);
    if (format == 1) {
        for (quint32 i = 0; i < count; ++i)
            add(u16(t, at + 4 + 2 * i));
        return true;
    }
    if (format != 2)
        return false;
    for (quint32 r = 0; r < count; ++r) {
        for (quint32 g = u16(t, at + 4 + 6 * r), last = u16(t, at + 6 + 6 * r); g <= last; ++g)
            add(g);
    }
    return true;
}

// Glyphs a class definition puts in some class other than 0.
template<typename Add>
bool classed(const QByteArray &t, qint64 at, Add add)
{
    const quint32 format = u16(t, at);
    if (format == 1) {
        const quint32 first = u16(t, at + 2);
        for (quint32 i = 0, count = u16(t, at + 4); i < count; ++i) {
            if (u16(t, at + 6 + 2 * i) != 0)
                add(first + i);
        }
        return true;
    }
    if (format != 2)
        return false;
    for (quint32 r = 0, count = u16(t, at + 2); r < count; ++r) {
        const qint64 range = at + 4 + 6 * r;
        if (u16(t, range + 4) == 0)
            continue;
        for (quint32 g = u16(t, range), last = u16(t, range + 2); g <= last; ++g)
            add(g);
    }
    return true;
}

// Characters of colour fonts, which Qt shapes anew each time: texts with
// them are measured from pieces however short.
bool costlyToShape(QChar c)
{
    const char16_t u = c.unicode();
    return c.isSurrogate() || (u >= 0x2190 && u <= 0x2bff) || u == 0x3030 || u == 0x303d || u == 0x3297
           || u == 0x3299;
}

// Colour bitmaps without outlines: Qt keeps none of their glyphs.
bool colourBitmaps(const QRawFont &raw)
{
    return (!raw.fontTable("CBDT").isEmpty() || !raw.fontTable("sbix").isEmpty()) && raw.fontTable("glyf").isEmpty()
           && raw.fontTable("CFF ").isEmpty();
}

QString faceKey(const QRawFont &raw)
{
    return raw.familyName() + QLatin1Char('\n') + raw.styleName() + QLatin1Char('\n')
           + QString::number(raw.pixelSize());
}

// Lays `layout` out as one line that never wraps: a piece shaped as Qt
// shapes it within a line.
QTextLine oneLine(QTextLayout &layout)
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(kMaxLineWidth);
    layout.endLayout();
    return line;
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

bool PieceAdvances::worthIt(QStringView text)
{
    return text.size() >= gMinimumLength || std::any_of(text.begin(), text.end(), costlyToShape);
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
      m_raw(QRawFont::fromFont(font)),
      m_rawKey(faceKey(m_raw))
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

PieceAdvances::Char *PieceAdvances::charInfo(char32_t c)
{
    Char *slot = nullptr;
    if (c < 0x10000) {
        std::unique_ptr<Page> &page = m_pages[c >> 8];
        if (!page)
            page = std::make_unique<Page>();
        slot = &page->chars[c & 0xff];
    } else {
        slot = &m_astral[c];
    }
    Char &info = *slot;
    if (!(info.flags & Known)) {
        info.flags = Known;
        // Halfwidth voiced marks join the character before them.
        const bool joins = c == 0xff9e || c == 0xff9f;
        // Half of a pair that Qt's items cut apart: drawn as a replacement.
        const bool half = QChar::isSurrogate(c);
        if (joiner(c)) {
            // Shaped with what it joins; no glyph of its own reaches past it.
            info.flags |= Eligible | Joiner | BearingKnown;
        } else if (!joins
            && (half || (categoryAllowed(c) && directionAllowed(QChar::direction(c)) && scriptAllowed(QChar::script(c))))) {
            if (!half && m_raw.supportsCharacter(c)) {
                const QString alone = QString::fromUcs4(&c, 1);
                const QVector<quint32> glyphs = m_raw.glyphIndexesForString(alone);
                if (glyphs.size() == 1 && glyphs[0] != 0 && !(m_skippedClasses & (1u << glyphClass(c, glyphs[0])))) {
                    info.flags |= Eligible;
                    info.glyph = glyphs[0];
                    if (m_kernsRight[glyphs[0]])
                        info.flags |= KernsRight;
                    info.advance = qRound(m_metrics.horizontalAdvance(alone) * 64);
                }
            } else if (fallbackInfo(c, info)) {
                info.flags |= Eligible;
                if (info.face != 0 && !m_fallbacks[info.face - 1].checked) {
                    // Where the sample is not measured here, a later character checks.
                    const Agreement agreement = fallbackAgrees(c);
                    m_fallbacks[info.face - 1].checked = agreement != Unknown;
                    if (agreement == Differs) {
                        m_fallbacks[info.face - 1].usable = false;
                        info.flags &= ~Eligible;
                    }
                }
            }
        }
    }
    return (info.flags & Eligible) && (info.face == 0 || m_fallbacks[info.face - 1].usable) ? &info : nullptr;
}

// A character the font's own face lacks, as Qt shapes it on its own: from
// the face Qt falls back to, or a replacement for half a pair.
bool PieceAdvances::fallbackInfo(char32_t c, Char &info)
{
    const bool half = QChar::isSurrogate(c);
    const QString alone = half ? QString(QChar(char16_t(c))) : QString::fromUcs4(&c, 1);
    QTextLayout layout(alone, m_font);
    const QTextLine line = oneLine(layout);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1 || runs[0].glyphIndexes()[0] == 0)
        return false;
    const QRawFont raw = runs[0].rawFont();
    const quint32 glyph = runs[0].glyphIndexes()[0];
    info.glyph = glyph;
    // Shaped once: Qt decodes a colour glyph again for every advance asked.
    info.advance = qRound(line.horizontalAdvance() * 64);
    if (faceKey(raw) == m_rawKey) {
        if (!half || glyph >= m_kernsRight.size())
            return false;
        if (m_kernsRight[glyph])
            info.flags |= KernsRight;
        return true;
    }
    if (half)
        return false;
    const int face = fallbackFace(raw);
    if (face == 0)
        return false;
    if (m_fallbacks[size_t(face) - 1].after.contains(glyph))
        info.flags |= After;
    // Qt widens a line ending in a glyph that reaches past its advance; none
    // may here, however the bearing is taken.
    const QRectF box = raw.boundingRect(glyph);
    const QVector<QPointF> advances = raw.advancesForGlyphIndexes(QVector<quint32>{glyph});
    if (advances.size() != 1 || advances[0].x() < box.right() || info.advance < qCeil(box.right() * 64))
        return false;
    info.face = quint8(face);
    info.rightBearing = 0;
    info.flags |= BearingKnown;
    return true;
}

// A sample of the character among itself and the font's own measured both
// ways: a face that Qt shapes otherwise than assumed is left to it.
PieceAdvances::Agreement PieceAdvances::fallbackAgrees(char32_t c)
{
    const QString one = QString::fromUcs4(&c, 1);
    const QString sample = one + one + QStringLiteral("a") + one + QStringLiteral(" ") + one + QStringLiteral("汉") + one;
    qreal width = 0;
    if (!advance(sample, width))
        return Unknown;
    return width == m_metrics.horizontalAdvance(sample) ? Agrees : Differs;
}

int PieceAdvances::fallbackFace(const QRawFont &raw)
{
    const QString key = faceKey(raw);
    for (size_t i = 0; i < m_fallbacks.size(); ++i) {
        if (m_fallbacks[i].key == key)
            return m_fallbacks[i].usable ? int(i) + 1 : 0;
    }
    if (m_fallbacks.size() >= kMaxFallbacks)
        return 0;
    Fallback face;
    face.raw = raw;
    face.key = key;
    // Its lines must be as high as the font's own: a line's height is the
    // largest of its faces'.
    face.usable = raw.isValid() && raw.ascent() <= m_raw.ascent() && raw.descent() <= m_raw.descent()
                  && readFallbackTables(face);
    face.colourBitmaps = colourBitmaps(raw);
    m_fallbacks.push_back(std::move(face));
    return m_fallbacks.back().usable ? int(m_fallbacks.size()) : 0;
}

// Where a fallback face's lookups may look is read from its tables: glyphs a
// lookup may match after another one (ligature components, context input
// past the first, lookahead, and a first input that looks back) in `after`,
// what each glyph may become in `substitutes` (ligatures included), glyphs
// adjacent in a ligature in `ligaturePairs`. No positioning at all. Lookups
// of all features and scripts count, so whatever Qt switches on is covered.
bool PieceAdvances::readFallbackTables(Fallback &face) const
{
    const QRawFont &raw = face.raw;
    for (const char *tag : {"GPOS", "morx", "mort", "kerx", "kern", "trak"}) {
        if (!raw.fontTable(tag).isEmpty())
            return false;
    }
    const QByteArray t = raw.fontTable("GSUB");
    if (t.isEmpty())
        return true;
    if (t.size() < 10)
        return false;
    using Add = std::function<void(quint32)>;
    const Add after = [&face](quint32 g) { face.after.insert(g); };
    const Add none = [](quint32) {};
    // Class 0 holds every glyph not listed: a rule matching it could match any.
    auto classesNamed = [&t](qint64 at, quint32 count) {
        for (quint32 i = 0; i < count; ++i) {
            if (u16(t, at + 2 * i) == 0)
                return false;
        }
        return true;
    };
    // Counts of a chained rule's backtrack, input (less its first) and
    // lookahead, and where each list starts.
    auto chainedParts = [&t](qint64 rule, quint32 counts[3], qint64 lists[3]) {
        qint64 at = rule;
        for (int part = 0; part < 3; ++part) {
            counts[part] = part == 1 ? std::max(1u, u16(t, at)) - 1 : u16(t, at);
            lists[part] = at + 2;
            at += 2 + 2 * counts[part];
        }
    };
    const qint64 list = u16(t, 8);
    for (quint32 l = 0, lookups = u16(t, list); l < lookups; ++l) {
        const qint64 lookup = list + u16(t, list + 2 + 2 * l);
        const quint32 lookupType = u16(t, lookup);
        for (quint32 s = 0, subtables = u16(t, lookup + 4); s < subtables; ++s) {
            qint64 st = lookup + u16(t, lookup + 6 + 2 * s);
            quint32 type = lookupType;
            if (type == 7) { // extension: the real type and offset follow
                type = u16(t, st + 2);
                st += u32(t, st + 4);
            }
            const quint32 format = u16(t, st);
            const qint64 firsts = st + u16(t, st + 2);
            bool known = true;
            switch (type) {
            case 1: // single
            case 2: // multiple
            case 3: { // alternate: what each covered glyph may become
                std::vector<quint32> covered;
                known = coverage(t, firsts, [&covered](quint32 g) { covered.push_back(g); });
                for (size_t i = 0; known && i < covered.size(); ++i) {
                    QVector<quint32> &into = face.substitutes[covered[i]];
                    if (type == 1 && format == 1) {
                        into.push_back((covered[i] + u16(t, st + 4)) & 0xffff);
                    } else if (type == 1 && format == 2) {
                        into.push_back(u16(t, st + 6 + 2 * qint64(i)));
                    } else if (type != 1 && format == 1) {
                        const qint64 set = st + u16(t, st + 6 + 2 * qint64(i));
                        for (quint32 k = 0, count = u16(t, set); k < count; ++k)
                            into.push_back(u16(t, set + 2 + 2 * k));
                    } else {
                        known = false;
                    }
                }
                break;
            }
            case 4: { // ligature: the first glyph from the coverage, then components
                std::vector<quint32> first;
                known = coverage(t, firsts, [&first](quint32 g) { first.push_back(g); });
                for (quint32 i = 0, sets = u16(t, st + 4); known && i < sets && i < first.size(); ++i) {
                    const qint64 set = st + u16(t, st + 6 + 2 * i);
                    for (quint32 j = 0, count = u16(t, set); j < count; ++j) {
                        const qint64 lig = set + u16(t, set + 2 + 2 * j);
                        const quint32 ligature = u16(t, lig);
                        quint32 previous = first[i];
                        face.substitutes[previous].push_back(ligature);
                        for (quint32 k = 1, components = u16(t, lig + 2); k < components; ++k) {
                            const quint32 next = u16(t, lig + 4 + 2 * (k - 1));
                            face.ligaturePairs.insert(quint64(previous) << 32 | next);
                            face.components.insert(next);
                            face.substitutes[next].push_back(ligature);
                            previous = next;
                        }
                    }
                }
                break;
            }
            case 5: // context
                if (format == 1) {
                    known = coverage(t, firsts, none);
                    for (quint32 i = 0, sets = u16(t, st + 4); i < sets; ++i) {
                        const qint64 set = st + u16(t, st + 6 + 2 * i);
                        for (quint32 j = 0, rules = u16(t, set); j < rules; ++j) {
                            const qint64 rule = set + u16(t, set + 2 + 2 * j);
                            for (quint32 k = 1, glyphs = u16(t, rule); k < glyphs; ++k)
                                after(u16(t, rule + 4 + 2 * (k - 1)));
                        }
                    }
                } else if (format == 2) {
                    known = coverage(t, firsts, none) && classed(t, st + u16(t, st + 4), after);
                    for (quint32 i = 0, sets = u16(t, st + 6); known && i < sets; ++i) {
                        if (u16(t, st + 8 + 2 * i) == 0)
                            continue;
                        const qint64 set = st + u16(t, st + 8 + 2 * i);
                        for (quint32 j = 0, rules = u16(t, set); known && j < rules; ++j) {
                            const qint64 rule = set + u16(t, set + 2 + 2 * j);
                            known = u16(t, rule) > 0 && classesNamed(rule + 4, u16(t, rule) - 1);
                        }
                    }
                } else if (format == 3) {
                    for (quint32 k = 0, glyphs = u16(t, st + 2); known && k < glyphs; ++k)
                        known = coverage(t, st + u16(t, st + 6 + 2 * k), k == 0 ? none : after);
                } else {
                    known = false;
                }
                break;
            case 6: // chained context
                if (format == 1) {
                    std::vector<quint32> first;
                    known = coverage(t, firsts, [&first](quint32 g) { first.push_back(g); });
                    for (quint32 i = 0, sets = u16(t, st + 4); i < sets && i < first.size(); ++i) {
                        const qint64 set = st + u16(t, st + 6 + 2 * i);
                        for (quint32 j = 0, rules = u16(t, set); j < rules; ++j) {
                            quint32 counts[3];
                            qint64 lists[3];
                            chainedParts(set + u16(t, set + 2 + 2 * j), counts, lists);
                            if (counts[0] > 0)
                                after(first[i]);
                            for (int part = 1; part < 3; ++part) {
                                for (quint32 k = 0; k < counts[part]; ++k)
                                    after(u16(t, lists[part] + 2 * k));
                            }
                        }
                    }
                } else if (format == 2) {
                    known = coverage(t, firsts, none) && classed(t, st + u16(t, st + 6), after)
                            && classed(t, st + u16(t, st + 8), after);
                    bool looksBack = false;
                    for (quint32 i = 0, sets = u16(t, st + 10); known && i < sets; ++i) {
                        if (u16(t, st + 12 + 2 * i) == 0)
                            continue;
                        const qint64 set = st + u16(t, st + 12 + 2 * i);
                        for (quint32 j = 0, rules = u16(t, set); known && j < rules; ++j) {
                            quint32 counts[3];
                            qint64 lists[3];
                            chainedParts(set + u16(t, set + 2 + 2 * j), counts, lists);
                            looksBack = looksBack || counts[0] > 0;
                            for (int part = 0; part < 3 && known; ++part)
                                known = classesNamed(lists[part], counts[part]);
                        }
                    }
                    if (known && looksBack)
                        known = coverage(t, firsts, after);
                } else if (format == 3) {
                    quint32 counts[3];
                    qint64 lists[3];
                    // The input's count includes its first glyph here.
                    chainedParts(st + 2, counts, lists);
                    const quint32 inputs = counts[1] + 1;
                    const qint64 lookaheads = lists[1] + 2 * inputs;
                    for (quint32 k = 0; known && k < inputs; ++k)
                        known = coverage(t, st + u16(t, lists[1] + 2 * k),
                                         k > 0 || counts[0] > 0 ? after : none);
                    for (quint32 k = 0, count = u16(t, lookaheads); known && k < count; ++k)
                        known = coverage(t, st + u16(t, lookaheads + 2 + 2 * k), after);
                } else {
                    known = false;
                }
                break;
            default:
                known = false;
            }
            if (!known)
                return false;
        }
    }
    return true;
}

int PieceAdvances::glyphClass(char32_t c, quint32 glyph) const
{
    const qint64 def = u16(m_gdef, 4);
    if (m_gdef.isEmpty() || def == 0) {
        // Without classes in the font, marks are told by their category.
        const QChar::Category category = QChar::category(c);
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

qint32 PieceAdvances::rightBearing(Char &info, QChar c)
{
    if (!(info.flags & BearingKnown)) {
        // As the line breaker takes it: truncated to 1/64, negative part only.
        info.rightBearing = std::min(0, int(m_metrics.rightBearing(c) * 64));
        info.flags |= BearingKnown;
    }
    return info.rightBearing;
}

// Shaped alone, a piece of characters common to all scripts is shaped as
// such, not in its item's script: only the same where the font positions
// every script alike.
bool PieceAdvances::sharesScript(QStringView text, const Run &run, int from, int to) const
{
    if (m_scriptFree || run.script == QChar::Script_Common)
        return true;
    for (int i = from; i < to; ++i) {
        if (text[i].script() > QChar::Script_Common)
            return true;
    }
    return false;
}

// A piece shaped by Qt as a whole: each grapheme as wide as Qt places the
// next one from it, and the glyphs Qt draws for it.
const PieceAdvances::Cluster *PieceAdvances::cluster(QStringView text, const Run &run, int from, int to)
{
    if (to - from > kMaxCluster || !sharesScript(text, run, from, to))
        return nullptr;
    const QString piece = text.mid(from, to - from).toString();
    auto it = m_clusters.find(piece);
    if (it != m_clusters.end())
        return it->second.length > 0 ? &it->second : nullptr;
    m_clusterChars += piece.size();
    Cluster &made = m_clusters[piece]; // left empty where not proved
    QTextLayout layout(piece, m_font);
    const QTextLine line = oneLine(layout);
    std::vector<qint32> advances(size_t(piece.size()), 0);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece);
    int previous = 0;
    for (int at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
        advances[size_t(previous)] = qint32(qRound64(line.cursorToX(at) * 64) - qRound64(line.cursorToX(previous) * 64));
        previous = at;
    }
    if (previous != piece.size())
        return nullptr;
    // Its glyphs, from whatever faces Qt took them: none may raise the line
    // or reach past its advance.
    std::vector<FaceGlyphs> glyphs;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        if (raw.ascent() > m_raw.ascent() || raw.descent() > m_raw.descent())
            return nullptr;
        const QVector<quint32> indexes = run.glyphIndexes();
        QVector<QPointF> positions = run.positions();
        const QVector<QPointF> glyphAdvances = raw.advancesForGlyphIndexes(indexes);
        for (int g = 0; g < indexes.size(); ++g) {
            if (positions[g].y() != line.ascent() || raw.boundingRect(indexes[g]).right() > glyphAdvances[g].x())
                return nullptr;
            positions[g].setY(0);
        }
        FaceGlyphs placed;
        placed.run = run;
        placed.run.setPositions(positions);
        placed.colourBitmaps = colourBitmaps(raw);
        glyphs.push_back(placed);
    }
    made.advances = std::move(advances);
    made.glyphs = std::move(glyphs);
    made.length = piece.size();
    return &made;
}

bool PieceAdvances::pieceAdvances(QStringView text, const Run &run, int from, int to, qint32 *out)
{
    const int length = to - from;
    if (!sharesScript(text, run, from, to))
        return false;
    const QString piece = text.mid(from, length).toString();
    auto it = m_pieces.constFind(piece);
    if (it == m_pieces.constEnd()) {
        // Positions of its glyphs, one per character, shaped together.
        QTextLayout layout(piece, m_font);
        oneLine(layout);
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

// Whether a ligature may take in `next` after `glyph` or after anything a
// lookup may turn `glyph` into; kept per pair.
bool PieceAdvances::mayJoin(Fallback &face, quint32 glyph, quint32 next)
{
    const quint64 pair = quint64(glyph) << 32 | next;
    auto known = face.joins.constFind(pair);
    if (known != face.joins.constEnd())
        return known.value();
    bool joins = false;
    std::vector<quint32> became{glyph};
    QSet<quint32> seen{glyph};
    for (size_t k = 0; k < became.size() && !joins; ++k) {
        joins = face.ligaturePairs.contains(quint64(became[k]) << 32 | next);
        for (quint32 g : face.substitutes.value(became[k])) {
            if (!seen.contains(g)) {
                seen.insert(g);
                became.push_back(g);
            }
        }
    }
    if (face.joins.size() > 65536)
        face.joins.clear();
    face.joins.insert(pair, joins);
    return joins;
}

bool PieceAdvances::shape(QStringView text, std::vector<qint32> &advances, std::vector<Run> &runs,
                          std::vector<Char *> &chars, bool &split, const std::vector<int> *cuts,
                          std::vector<const Cluster *> *clusters)
{
    if (!m_usable)
        return false;
    // Nothing points into these between calls.
    if (m_astral.size() >= kKeptAstral)
        m_astral.clear();
    if (m_clusterChars > kKeptPieceChars) {
        m_clusters.clear();
        m_clusterChars = 0;
    }
    if (clusters)
        clusters->assign(size_t(text.size()), nullptr);
    const int n = int(text.size());
    advances.assign(size_t(n), 0);
    runs.clear();
    chars.assign(size_t(n), nullptr);
    split = false;
    auto paired = [&](int i) { return text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate(); };
    // Scripts as Qt resolves them: characters common to all scripts take the
    // script before them, or at the start the first one after them.
    std::vector<quint8> scripts(static_cast<size_t>(n));
    int sor = 0;
    int script = QChar::Script_Common;
    for (int i = 0; i < n; ++i) {
        const int at = i;
        const bool pair = paired(i);
        const int own = pair ? QChar::script(QChar::surrogateToUcs4(text[i], text[i + 1])) : text[i].script();
        if (pair)
            ++i;
        if (own == script || own <= QChar::Script_Common)
            continue;
        if (script <= QChar::Script_Common) {
            script = own;
            continue;
        }
        std::fill(scripts.begin() + sor, scripts.begin() + at, quint8(script));
        sor = at;
        script = own;
    }
    std::fill(scripts.begin() + sor, scripts.end(), quint8(script));

    // Items: a script change, kMaxItem characters, or a given cut.
    auto cut = cuts ? cuts->begin() : std::vector<int>::const_iterator();
    int start = 0;
    for (int i = 1; i <= n; ++i) {
        bool given = false;
        for (; cuts && cut != cuts->end() && *cut <= i; ++cut)
            given = given || *cut == i;
        if (i < n && !given && (scripts[size_t(i)] == scripts[size_t(start)] || text[i] == QLatin1Char('.'))
            && i - start < kMaxItem)
            continue;
        if (i < n && paired(i - 1))
            split = true; // Qt shapes each half on its own
        runs.push_back({start, i, scripts[size_t(start)]});
        start = i;
    }

    // Each position's character; a pair cut apart is two halves.
    for (const Run &run : runs) {
        for (int i = run.start; i < run.end; ++i) {
            if (paired(i) && i + 1 < run.end) {
                chars[size_t(i)] = chars[size_t(i) + 1] = charInfo(QChar::surrogateToUcs4(text[i], text[i + 1]));
                ++i;
            } else {
                chars[size_t(i)] = charInfo(text[i].unicode());
            }
            if (!chars[size_t(i)])
                return false;
        }
    }

    // Pieces end after a character that adjusts no neighbour, where the face
    // changes (Qt shapes each face's run on its own), and with items. In a
    // fallback face they end before a glyph no lookup involves, unless a
    // ligature may join it to the one before; a joiner takes the face of what
    // it joins and never ends one.
    for (const Run &run : runs) {
        auto next = [&](int i) { return paired(i) && i + 1 < run.end ? i + 2 : i + 1; };
        int previousFace = -1;
        auto faceAt = [&](int i) { return (chars[size_t(i)]->flags & Joiner) ? previousFace : int(chars[size_t(i)]->face); };
        auto ends = [&](int i) { // whether a piece may end before position i
            const Char *x = chars[size_t(i)];
            const Char *p = chars[size_t(i) - 1];
            if (x->flags & Joiner)
                return false;
            if (x->face != previousFace)
                return true;
            if (previousFace == 0)
                return !(p->flags & (Joiner | KernsRight));
            Fallback &face = m_fallbacks[size_t(previousFace) - 1];
            if (x->flags & After)
                return false;
            // Only a ligature could take in x, after the glyph before or
            // anything that glyph may become (a ligature of it included).
            if (!face.components.contains(x->glyph))
                return true;
            quint32 before = p->glyph;
            if (p->flags & Joiner) { // its glyph in the face it joins
                const int at = text[i - 1].isLowSurrogate() && i >= 2 ? i - 2 : i - 1;
                const QVector<quint32> glyphs = face.raw.glyphIndexesForString(text.mid(at, i - at).toString());
                before = glyphs.size() == 1 ? glyphs[0] : 0;
            }
            return before != 0 && !mayJoin(face, before, x->glyph);
        };
        for (int from = run.start; from < run.end;) {
            const Char *first = chars[size_t(from)];
            const bool alone = first->flags & Joiner; // nothing before it in its item to join
            previousFace = first->face;
            bool plain = !alone && first->face == 0; // one glyph per character of the font's own
            int to = next(from);
            if (alone) { // Qt shapes it with what follows it
                while (to < run.end && (chars[size_t(to)]->flags & Joiner))
                    to = next(to);
                if (to < run.end) {
                    previousFace = chars[size_t(to)]->face;
                    to = next(to);
                }
            }
            for (; to < run.end && !ends(to); to = next(to)) {
                plain = plain && !(chars[size_t(to)]->flags & Joiner);
                previousFace = faceAt(to);
            }
            if (!alone && to == next(from)) {
                advances[size_t(from)] = first->advance;
            } else if (plain) {
                if (!pieceAdvances(text, run, from, to, advances.data() + from))
                    return false;
            } else {
                const Cluster *made = cluster(text, run, from, to);
                if (!made)
                    return false;
                std::copy(made->advances.begin(), made->advances.end(), advances.begin() + from);
                if (clusters)
                    (*clusters)[size_t(from)] = made;
            }
            from = to;
        }
    }
    return true;
}

bool PieceAdvances::advance(QStringView text, qreal &width)
{
    std::vector<qint32> advances;
    std::vector<Run> runs;
    std::vector<Char *> chars;
    bool split = false;
    if (!shape(text, advances, runs, chars, split))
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
    std::vector<Char *> chars;
    std::vector<const Cluster *> clusters;
    // A pair that Qt's items cut apart is two replacement glyphs, with no
    // break between them.
    bool split = false;
    if (n == 0 || !shape(paragraph, adv, runs, chars, split, nullptr, &clusters))
        return false;
    // Positions within clusters: 1 at a cluster's first, 2 past it.
    std::vector<quint8> inCluster(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        if (clusters[size_t(i)]) {
            std::fill(inCluster.begin() + i, inCluster.begin() + i + clusters[size_t(i)]->length, quint8(2));
            inCluster[size_t(i)] = 1;
        }
    }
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
    // Qt breaks lines only between the clusters its shaper makes: single
    // characters, or where pairs are found (emoji and their modifiers),
    // graphemes.
    bool pairs = split;
    for (int i = 0; i < n && !pairs; ++i)
        pairs = (i > 0 && paragraph[i].isLowSurrogate() && paragraph[i - 1].isHighSurrogate())
                || (chars[size_t(i)]->flags & Joiner);
    std::vector<int> nextCluster;
    if (pairs) {
        nextCluster.assign(size_t(n), n);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, paragraph.data(), n);
        int previous = 0;
        for (int at = graphemes.toNextBoundary(); at > 0 && at <= n; at = graphemes.toNextBoundary()) {
            std::fill(nextCluster.begin() + previous, nextCluster.begin() + at, at);
            for (int i = previous + 1; i < at; ++i)
                stops[size_t(i)] = false;
            previous = at;
        }
    }
    std::vector<int> nextStop(size_t(n) + 1, n);
    for (int i = n - 1; i >= 0; --i)
        nextStop[size_t(i)] = stops[size_t(i) + 1] ? i + 1 : nextStop[size_t(i) + 1];
    // Each position's glyph, counted from its item's first, and the glyph
    // Qt reads for it: its cluster's first.
    std::vector<int> glyphOf(size_t(n), 0);
    std::vector<int> clusterGlyph(size_t(n), 0);
    for (const Run &run : runs) {
        int glyph = -1;
        int first = 0;
        for (int i = run.start; i < run.end; ++i) {
            const bool second = i > run.start && paragraph[i].isLowSurrogate() && paragraph[i - 1].isHighSurrogate();
            glyphOf[size_t(i)] = second ? glyph : ++glyph;
            if (i == run.start || (!second && (!pairs || nextCluster[size_t(i) - 1] == i)))
                first = glyph;
            clusterGlyph[size_t(i)] = first;
        }
    }
    auto kerns = [&](int i) { return (chars[size_t(i)]->flags & KernsRight) != 0; };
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
        const int index = clusterGlyph[size_t(at) - 1];
        if (cur.start >= n || index > glyphOf[size_t(cur.end) - 1])
            return -1;
        return int(std::lower_bound(glyphOf.begin() + cur.start, glyphOf.begin() + cur.end, index) - glyphOf.begin());
    };
    // No glyph of a cluster reaches past its advance.
    auto bearing = [&](int at) {
        return inCluster[size_t(at)] ? qint64(0) : qint64(rightBearing(*chars[size_t(at)], paragraph[at]));
    };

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
                // A space takes in what its cluster joins to it.
                while (pos < end && paragraph[pos] == QLatin1Char(' ')) {
                    const int to = pairs ? std::min(nextCluster[size_t(pos)], end) : pos + 1;
                    spaceLen += to - pos;
                    spaceW += sums[size_t(to)] - sums[size_t(pos)];
                    pos = to;
                }
                if (spaceW > lineWidth) {
                    spaceW = lineWidth;
                    found = true;
                    break;
                }
            } else {
                white = false;
                previous = saved(pos, item);
                const int to = !anywhere ? std::min(nextStop[size_t(pos)], end)
                               : pairs ? std::min(nextCluster[size_t(pos)], end)
                                       : pos + 1;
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
        // A line drawn on its own must not start inside a cluster.
        if (end < n && inCluster[size_t(end)] == 2)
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

bool PieceAdvances::glyphRuns(QStringView line, const std::vector<int> &cuts, std::vector<FaceGlyphs> &runs)
{
    runs.clear();
    std::vector<qint32> adv;
    std::vector<Run> items;
    std::vector<Char *> chars;
    std::vector<const Cluster *> clusters;
    bool split = false;
    // Glyphs are placed by their advances alone: no pair may move a second one.
    if (!m_firstOnly || !shape(line, adv, items, chars, split, &cuts, &clusters) || split)
        return false;
    if (std::none_of(chars.begin(), chars.end(), [](const Char *c) { return c->face != 0; }))
        return false;
    std::vector<QVector<quint32>> glyphs(m_fallbacks.size() + 1);
    std::vector<QVector<QPointF>> positions(m_fallbacks.size() + 1);
    qint64 x = 0;
    for (int i = 0; i < int(line.size());) {
        if (const Cluster *cluster = clusters[size_t(i)]) {
            for (FaceGlyphs placed : cluster->glyphs) {
                QVector<QPointF> moved = placed.run.positions();
                for (QPointF &at : moved)
                    at.rx() += x / 64.0;
                placed.run.setPositions(moved);
                runs.push_back(placed);
            }
            for (int end = i + cluster->length; i < end; ++i)
                x += adv[size_t(i)];
            continue;
        }
        const Char &c = *chars[size_t(i)];
        if (!(line[i].isLowSurrogate() && i > 0 && line[i - 1].isHighSurrogate())) {
            glyphs[c.face].push_back(c.glyph);
            positions[c.face].push_back(QPointF(x / 64.0, 0));
        }
        x += adv[size_t(i)];
        ++i;
    }
    for (size_t face = 0; face < glyphs.size(); ++face) {
        if (glyphs[face].isEmpty())
            continue;
        FaceGlyphs placed;
        placed.run.setRawFont(face == 0 ? m_raw : m_fallbacks[face - 1].raw);
        placed.run.setGlyphIndexes(glyphs[face]);
        placed.run.setPositions(positions[face]);
        placed.colourBitmaps = face != 0 && m_fallbacks[face - 1].colourBitmaps;
        runs.push_back(placed);
    }
    return true;
}
