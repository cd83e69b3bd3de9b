#ifndef EMOJITEXT_H
#define EMOJITEXT_H

#include <memory>
#include <vector>

#include <QFont>
#include <QString>
#include <QStringView>

#include "inlineblocks.h"

// A paragraph holding emoji, laid out as a row of inline blocks: each emoji
// cluster (a grapheme cluster of emoji presentation) and the text between
// them in pieces that end where a line may break. Lines break greedily where
// the Unicode line breaking rules allow, and between grapheme clusters in a
// piece wider than a line. Paragraphs without emoji, and those holding
// right-to-left text or control characters, are left to Qt's own layout;
// but for a few emoji only: Qt would take minutes over a flood of them.
class EmojiText
{
public:
    struct Line
    {
        int from, to;
        qreal ascent, height;
    };

    // The layout of `paragraph`, or null where Qt lays it out. The last few
    // are kept: measuring a row and drawing it ask for the same ones.
    static std::shared_ptr<const EmojiText> of(QStringView paragraph, const QFont &font);

    EmojiText(const QString &paragraph, const QFont &font);
    // Width of the whole paragraph on one line, trailing spaces included.
    qreal advance() const { return m_advance; }
    std::vector<Line> wrap(qreal width) const;
    // Draws `line` with its baseline starting at `baseline`.
    void draw(QPainter *painter, const QPointF &baseline, const Line &line) const;

private:
    struct Unit // an emoji or a piece of text
    {
        int from, to;
        InlineBlocks::Block block;
        bool emoji;
        bool breakBefore; // a line may start here
    };
    void addText(int from, int to, bool breakBefore);

    QString m_text;
    QFont m_font;
    std::shared_ptr<InlineBlocks> m_blocks;
    std::vector<Unit> m_units;
    qreal m_advance = 0;
    bool m_hasEmoji = false;
};

#endif // EMOJITEXT_H
