#ifndef PIECEADVANCES_H
#define PIECEADVANCES_H

#include <memory>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QSet>
#include <QString>
#include <QStringView>

// Widths and line breaks of plain text the way Qt shapes and wraps it, from
// the advances of short pieces that are each shaped by Qt once per font.
//
// Exact by construction where the font proves it: its glyph substitution
// table holds no lookups (one glyph per character), its positioning table
// holds pair adjustments only, and a piece ends only after a character whose
// glyph no pair adjustment starts with, or where Qt starts a new item. The
// text must hold only characters the font's own face has, written left to
// right, without marks, controls, tabs or spaces other than U+0020; anything
// else is declined (false) and the caller asks Qt.
//
// Characters the face lacks may come from a fallback face (colour emoji, say)
// that Qt does not keep advances of: it shapes them again, at a tenth of a
// millisecond each, every time. Such a character is measured once here where
// the fallback face proves it is shaped alone: no positioning, no lookup that
// takes its glyph in after the one before, line metrics within the font's
// own. Where glyphs may join (flags, skin tones, sequences with joiners such
// as ZWJ or variation selectors), Qt shapes the piece once as a cluster, and
// lines break only between the clusters Qt's shaper would make.
class PieceAdvances
{
public:
    // The instance for `font` (shared per font while the thread lives).
    static std::shared_ptr<PieceAdvances> of(const QFont &font);

    // Texts shorter than this are left to Qt, where shaping them is cheap.
    static int minimumLength();
    static void setMinimumLength(int length);
    // Whether `text` is measured from pieces rather than by Qt alone: long,
    // or holding characters Qt is slow to shape (those of colour fonts).
    static bool worthIt(QStringView text);

    // QFontMetricsF::horizontalAdvance(text), or false.
    bool advance(QStringView text, qreal &width);

    // The lines QTextLayout makes of `paragraph` wrapped at word boundaries
    // or anywhere (a word wider than the line) in `width`, when followed by a
    // line separator (`separated`) or not: the end of each line (trailing
    // spaces included, the separator not), and where Qt starts its items
    // (`cuts`): a line drawn on its own, with its items cut there as well, is
    // drawn as within the whole. False where that is not proved exact.
    bool wrap(QStringView paragraph, bool separated, qreal width, std::vector<int> &ends, std::vector<int> &cuts);

    struct FaceGlyphs // the glyphs of a line from one face
    {
        QGlyphRun run;
        bool colourBitmaps = false; // drawn by Qt from bitmaps it decodes each time
    };
    // The glyphs of one line that wrap() made, placed as its own QTextLine
    // places them with its baseline at y = 0. Only for lines holding
    // characters of a fallback face (Qt would shape those again), and false
    // where not proved: the caller then lays the line out. `cuts` are where
    // the whole text starts items within the line.
    bool glyphRuns(QStringView line, const std::vector<int> &cuts, std::vector<FaceGlyphs> &runs);

private:
    explicit PieceAdvances(const QFont &font);

    struct Char
    {
        qint32 advance = 0;      // 1/64 pixel, shaped alone
        qint32 rightBearing = 0; // 1/64 pixel, negative part only
        quint32 glyph = 0;       // in its face
        quint8 flags = 0;
        quint8 face = 0; // 0: the font's own; otherwise m_fallbacks[face - 1]
    };
    struct Fallback // a face Qt takes characters from that the font's own lacks
    {
        QRawFont raw;
        QString key;
        bool usable = false;
        bool colourBitmaps = false;
        bool checked = false;        // a sample measured against Qt
        QSet<quint32> after;         // glyphs some lookup may match after another
        QHash<quint32, QVector<quint32>> substitutes; // by what, ligatures of it included
        QHash<quint64, bool> joins;                   // mayJoin() of pairs asked before
        QSet<quint64> ligaturePairs; // (glyph << 32 | next) adjacent in some ligature
        QSet<quint32> components;    // glyphs some ligature has after its first
    };
    struct Page
    {
        Char chars[256];
    };
    // A piece Qt shapes into glyphs that are not one per character (emoji
    // sequences, flags), or of characters whose glyphs depend on each other.
    struct Cluster
    {
        int length = 0;
        std::vector<qint32> advances; // each grapheme's on its first position
        std::vector<FaceGlyphs> glyphs;
    };
    struct Run // an item as Qt itemizes the text: one script, at most kMaxItem characters
    {
        int start;
        int end;
        int script;
    };

    Char *charInfo(char32_t c);
    bool fallbackInfo(char32_t c, Char &info);
    enum Agreement { Agrees, Differs, Unknown };
    Agreement fallbackAgrees(char32_t c);
    int fallbackFace(const QRawFont &raw);
    bool readFallbackTables(Fallback &face) const;
    qint32 rightBearing(Char &info, QChar c);
    int glyphClass(char32_t c, quint32 glyph) const;
    bool readTables();
    bool agreesWithQt();
    // Advances of every character in the context of the whole text, and the
    // items Qt cuts it into; items also start at `cuts`, where given. `chars` gets each position's
    // character (both halves of a pair get the pair's; the advance is the
    // first half's), `split` whether Qt's items cut some pair apart.
    // `clusters` gets, where given, the clusters at the positions they start.
    bool shape(QStringView text, std::vector<qint32> &advances, std::vector<Run> &runs,
               std::vector<Char *> &chars, bool &split, const std::vector<int> *cuts = nullptr,
               std::vector<const Cluster *> *clusters = nullptr);
    bool pieceAdvances(QStringView text, const Run &run, int from, int to, qint32 *out);
    static bool mayJoin(Fallback &face, quint32 glyph, quint32 next);
    bool sharesScript(QStringView text, const Run &run, int from, int to) const;
    const Cluster *cluster(QStringView text, const Run &run, int from, int to);

    QFont m_font;
    QFontMetricsF m_metrics;
    QRawFont m_raw; // the font's own face
    QString m_rawKey;
    bool m_usable = false;
    std::vector<bool> m_kernsRight; // by glyph: some pair adjustment starts with it
    QByteArray m_gdef;              // glyph classes
    quint32 m_skippedClasses = 0;   // bit per glyph class some lookup skips
    std::vector<std::unique_ptr<Page>> m_pages;
    std::unordered_map<char32_t, Char> m_astral; // past the basic plane; entries never move
    std::vector<Fallback> m_fallbacks;
    QHash<QString, std::vector<qint32>> m_pieces; // advances of each character
    struct Hash
    {
        size_t operator()(const QString &s) const { return qHash(s); }
    };
    std::unordered_map<QString, Cluster, Hash> m_clusters; // entries never move
    qint64 m_clusterChars = 0;
    qint64 m_pieceChars = 0;
    qint32 m_minRightBearing = 0; // 1/64 pixel, absolute
    bool m_scriptFree = false;    // pairs are adjusted alike in every script
    bool m_firstOnly = true;      // pair adjustments move no second glyph
};

#endif // PIECEADVANCES_H
