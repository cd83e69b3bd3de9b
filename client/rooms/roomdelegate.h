#ifndef ROOMDELEGATE_H
#define ROOMDELEGATE_H

#include <QColor>
#include <QStyledItemDelegate>

// Paints one entry of the rooms page: the group picture, the name, how many
// are in the room, and a badge with the unread count.
class RoomDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static const int kRowHeight = 56;

    explicit RoomDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The line under the name: the member count, or what the entry for everyone is.
    static QString detailOf(const QModelIndex &index);
};

#endif // ROOMDELEGATE_H
