#ifndef PIECEADVANCES_H
#define PIECEADVANCES_H

#include <memory>
#include <vector>

#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRawFont>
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
class PieceAdvances
{
public:
    // The instance for `font` (shared per font while the thread lives).
    static std::shared_ptr<PieceAdvances> of(const QFont &font);

    // Texts shorter than this are left to Qt: shaping them is cheap.
    static int minimumLength();
    static void setMinimumLength(int length);

    // QFontMetricsF::horizontalAdvance(text), or false.
    bool advance(QStringView text, qreal &width);

    // The lines QTextLayout makes of `paragraph` wrapped at word boundaries
    // or anywhere (a word wider than the line) in `width`, when followed by a
    // line separator (`separated`) or not: the end of each line (trailing
    // spaces included, the separator not), and where Qt starts its items
    // (`cuts`): a line drawn on its own, with its items cut there as well, is
    // drawn as within the whole. False where that is not proved exact.
    bool wrap(QStringView paragraph, bool separated, qreal width, std::vector<int> &ends, std::vector<int> &cuts);

private:
    explicit PieceAdvances(const QFont &font);

    struct Char
    {
        qint32 advance = 0;      // 1/64 pixel, shaped alone
        qint32 rightBearing = 0; // 1/64 pixel, negative part only
        quint8 flags = 0;
    };
    struct Page
    {
        Char chars[256];
    };
    struct Run // an item as Qt itemizes the text: one script, at most kMaxItem characters
    {
        int start;
        int end;
        int script;
    };

    const Char *charInfo(char16_t c);
    qint32 rightBearing(char16_t c);
    int glyphClass(QChar c, quint32 glyph) const;
    bool readTables();
    bool agreesWithQt();
    // Advances of every character in the context of the whole text, and the
    // items Qt cuts it into.
    bool shape(QStringView text, std::vector<qint32> &advances, std::vector<Run> &runs);
    bool pieceAdvances(QStringView text, const Run &run, int from, int to, qint32 *out);

    QFont m_font;
    QFontMetricsF m_metrics;
    QRawFont m_raw; // the font's own face
    bool m_usable = false;
    std::vector<bool> m_kernsRight; // by glyph: some pair adjustment starts with it
    QByteArray m_gdef;              // glyph classes
    quint32 m_skippedClasses = 0;   // bit per glyph class some lookup skips
    std::vector<std::unique_ptr<Page>> m_pages;
    QHash<QString, std::vector<qint32>> m_pieces; // advances of each character
    qint64 m_pieceChars = 0;
    qint32 m_minRightBearing = 0; // 1/64 pixel, absolute
    bool m_scriptFree = false;    // pairs are adjusted alike in every script
    bool m_firstOnly = true;      // pair adjustments move no second glyph
};

#endif // PIECEADVANCES_H
