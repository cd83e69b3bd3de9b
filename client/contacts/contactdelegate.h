#ifndef CONTACTDELEGATE_H
#define CONTACTDELEGATE_H

#include <QStyledItemDelegate>

class LitterIem;
class QAbstractItemView;

// Paints the rows of a contact group: the view's own item background
// (selection) first, then the entry through the one LitterIem that paints
// every row. Only rows the view asks for are painted.
class ContactDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    ContactDelegate(LitterIem *painter, QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Every user row is as large as a fresh entry.
    QSize rowSize() const { return m_rowSize; }

private:
    LitterIem *m_entry;
    QAbstractItemView *m_view;
    QSize m_rowSize;
};

#endif // CONTACTDELEGATE_H
