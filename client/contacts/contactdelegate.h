#ifndef CONTACTDELEGATE_H
#define CONTACTDELEGATE_H

#include <QColor>
#include <QStyledItemDelegate>

class LitterIem;
class QAbstractItemView;

// Paints the rows of a contact group: the view's own item background
// (selection) first, then the entry through one of two LitterIem that paint
// every row (one with the nickname in bold, for rows with unread messages),
// then the badge with the number of unread messages.
// Only rows the view asks for are painted.
class ContactDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    ContactDelegate(LitterIem *painter, LitterIem *unreadPainter, QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Every user row is as large as a fresh entry.
    QSize rowSize() const { return m_rowSize; }

    // The badge takes the theme colour, given as style-sheet text
    // ("rgb(r, g, b)" or a colour name), darkened where it is too light to
    // stand out on the list; text that is neither is ignored.
    void setThemeColor(const QString &sheetColor);
    QColor badgeColor() const { return m_badgeColor; }  // test hook

    // The theme colour, or a darker one of the same hue with 3:1 against white.
    static QColor visibleBadgeColor(const QColor &theme);
    // The colour of the text in a badge of the given colour: white, or a dark
    // grey on colours too light for white.
    static QColor badgeTextColor(const QColor &badge);
    // What a badge shows for count messages.
    static QString badgeText(int count);

private:
    void paintBadge(QPainter *painter, const QRect &row, int count) const;

    LitterIem *m_entry;
    LitterIem *m_unreadEntry;
    QAbstractItemView *m_view;
    QSize m_rowSize;
    QColor m_badgeColor;
};

#endif // CONTACTDELEGATE_H
