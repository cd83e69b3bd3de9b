/*
 * Draws each rooms-page row by hand. The style paints the item background first, then a cached,
 * scaled group picture goes on the left and an optional rounded unread badge on the right. Two
 * elided text lines fill whatever width the picture and badge leave. sizeHint fixes every row at
 * kRowHeight whatever its content, and detailOf builds the second line from the model's roles.
 */
#include "roomdelegate.h"

#include <QPainter>
#include <QPixmapCache>

#include "contactdelegate.h"
#include "roomlistmodel.h"

namespace {
const int kPictureSize = 40;
const int kMargin = 10;
const int kBadgeHeight = 18;
const QColor kBadgeColor(22, 154, 218);
} // namespace

RoomDelegate::RoomDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QSize RoomDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The width follows the view; only the height is fixed.
    return QSize(option.rect.width(), kRowHeight);
}

QString RoomDelegate::detailOf(const QModelIndex &index)
{
    // The entry for everyone gets a fixed label, since the count it stores is -1.
    if (index.data(RoomListModel::EveryoneRole).toBool())
        return QStringLiteral("在线的每一个人");
    const QString count = QStringLiteral("%1人").arg(index.data(RoomListModel::MembersRole).toInt());
    // For example, a joined room with 5 members gives the count label followed by the joined
    // suffix.
    return index.data(RoomListModel::JoinedRole).toBool() ? count + QStringLiteral(" · 已加入") : count;
}

void RoomDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The item's own background, hover and selection.
    QStyleOptionViewItem panel(option);
    initStyleOption(&panel, index);
    // Text and icon are cleared so the style paints only the background, hover and selection; the
    // content below is drawn by hand.
    panel.text.clear();
    panel.icon = QIcon();
    // With no widget there is no style to ask, and the background is not painted.
    QStyle *style = option.widget ? option.widget->style() : nullptr;
    if (style)
        style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, option.widget);

    const QRect row = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QString path = index.data(RoomListModel::PictureRole).toString();
    QPixmap picture;
    // Pictures are cached under their resource path, so a path is loaded and scaled again only
    // after the cache has dropped it.
    if (!QPixmapCache::find(path, &picture)) {
        picture = QPixmap(path).scaled(kPictureSize, kPictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmapCache::insert(path, picture);
    }
    // Centres the picture vertically, for example 8 pixels down in a 56-pixel row; top also
    // anchors both text lines.
    const int top = row.top() + (row.height() - kPictureSize) / 2;
    painter->drawPixmap(row.left() + kMargin, top, picture);

    const int unread = index.data(RoomListModel::UnreadRole).toInt();
    int right = row.right() - kMargin;
    if (unread > 0) {
        const QString count = ContactDelegate::badgeText(unread);
        QFont font = painter->font();
        font.setPointSize(8);
        font.setBold(true);
        // The badge is never narrower than it is tall, so a short count gives a circle; a longer
        // count gets 10 pixels of padding around its text.
        const int width = std::max(kBadgeHeight, QFontMetrics(font).horizontalAdvance(count) + 10);
        const QRect badge(right - width + 1, row.top() + (row.height() - kBadgeHeight) / 2, width, kBadgeHeight);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(kBadgeColor);
        painter->drawRoundedRect(badge, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
        painter->setFont(font);
        painter->setPen(ContactDelegate::badgeTextColor(kBadgeColor));
        painter->drawText(badge, Qt::AlignCenter, count);
        // right moves left past the badge and a margin, so the name and the detail line stop
        // before the badge.
        right = badge.left() - kMargin;
    }

    // Names come from the network: drawn as plain text on one line, cut short.
    const int left = row.left() + kMargin + kPictureSize + kMargin;
    // Clamped at zero so a very narrow row elides to nothing instead of getting a negative width.
    const int width = std::max(0, right - left);
    QFont nameFont = option.font;
    // A bold name marks a room with unread messages.
    nameFont.setBold(unread > 0);
    painter->setFont(nameFont);
    painter->setPen(QColor(51, 51, 51));
    // The name takes the upper half of the picture's height and the detail line the lower half, 20
    // pixels each.
    const QRect nameRect(left, top, width, kPictureSize / 2);
    const QString name = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                           width);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    painter->setFont(option.font);
    painter->setPen(QColor(128, 128, 128));
    const QRect detailRect(left, top + kPictureSize / 2, width, kPictureSize / 2);
    painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(detailOf(index), Qt::ElideRight, width));
    painter->restore();
}
