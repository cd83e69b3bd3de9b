#include "contactdelegate.h"

#include <QAbstractItemView>

#include "collapseviewitem.h"
#include "contactlistmodel.h"
#include "litteriem.h"

ContactDelegate::ContactDelegate(LitterIem *painter, QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_entry(painter)
    , m_view(view)
    , m_rowSize(painter->size())
{
}

void ContactDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const int picture = index.data(ContactListModel::PictureRole).toInt();
    if (picture == 0)
        return;  // a row that shows a widget of its own
    m_entry->displayPicture(CollapseViewItem::picturePath(picture));
    m_entry->displayNickname(index.data(ContactListModel::NicknameRole).toString());
    m_entry->paint(painter, option.rect, option.state & QStyle::State_MouseOver);
}

QSize ContactDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    if (index.data(ContactListModel::PictureRole).toInt() == 0) {
        if (QWidget *shown = m_view->indexWidget(index))
            return shown->size();
    }
    return m_rowSize;
}
