#ifndef BUBBLETEXTVIEW_H
#define BUBBLETEXTVIEW_H

#include <QTextBrowser>

class QMouseEvent;
class QTextDocument;

// A message's text opened in place over its bubble, in the bubble's font,
// width and colours, so a part of it can be selected and copied and its
// links followed. Only http, https and mailto addresses become links, and
// only they are ever opened (with QDesktopServices); the text itself is
// never read as markup.
class BubbleTextView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit BubbleTextView(QWidget *parent = nullptr);

    // Shows text over `area` (its parent's coordinates, the text drawn
    // vertically centred in it, as the bubble draws it) on a ground of `body`.
    void open(int row, const QString &text, const QRect &area, const QFont &font, const QColor &ink,
              const QColor &body);
    void close();
    // The row it shows, or -1.
    int row() const { return m_row; }

    static bool followable(const QUrl &url);
    // Puts text into document as plain text, its followable addresses as
    // links in `ink`'s link colour; false when it has none.
    static bool fill(QTextDocument *document, const QString &text, const QColor &ink);
    // Whether text holds a followable address.
    static bool hasLinks(const QString &text);

private:
    void follow(const QUrl &url);

    int m_row = -1;
};

#endif // BUBBLETEXTVIEW_H
