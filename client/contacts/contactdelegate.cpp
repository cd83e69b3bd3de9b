#include "contactdelegate.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QPainter>
#include <QRegularExpression>

#include "collapseviewitem.h"
#include "contactlistmodel.h"
#include "litteriem.h"
#include "sharedlook.h"

namespace {
constexpr int kBadgeHeight = 18;
constexpr int kBadgeRightMargin = 12;
constexpr int kBadgePadding = 5;
constexpr int kBadgeMaxCount = 99;
constexpr double kMinContrast = 3.0;

// WCAG relative luminance of an sRGB colour.
double luminance(const QColor &c)
{
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

ContactDelegate::ContactDelegate(LitterIem *painter, LitterIem *unreadPainter, QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_entry(painter)
    , m_unreadEntry(unreadPainter)
    , m_view(view)
    , m_rowSize(painter->size())
{
    setThemeColor(SharedLook::defaultThemeColor());
}

void ContactDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const int picture = index.data(ContactListModel::PictureRole).toInt();
    if (picture == 0)
        return;  // a row that shows a widget of its own
    const int unread = index.data(ContactListModel::UnreadRole).toInt();
    LitterIem *entry = unread > 0 ? m_unreadEntry : m_entry;
    entry->displayPicture(CollapseViewItem::picturePath(picture));
    entry->displayNickname(index.data(ContactListModel::NicknameRole).toString());
    entry->displayVerified(index.data(ContactListModel::VerifiedRole).toBool());
    entry->paint(painter, option.rect, option.state & QStyle::State_MouseOver);
    if (unread > 0)
        paintBadge(painter, option.rect, unread);
}

QSize ContactDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    if (index.data(ContactListModel::PictureRole).toInt() == 0) {
        if (QWidget *shown = m_view->indexWidget(index))
            return shown->size();
    }
    return m_rowSize;
}

void ContactDelegate::setThemeColor(const QString &sheetColor)
{
    static const QRegularExpression rgb(
        R"(^\s*rgb\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)\s*$)");
    QColor colour;
    const QRegularExpressionMatch m = rgb.match(sheetColor);
    if (m.hasMatch()) {
        const int r = m.captured(1).toInt();
        const int g = m.captured(2).toInt();
        const int b = m.captured(3).toInt();
        if (r <= 255 && g <= 255 && b <= 255)
            colour.setRgb(r, g, b);
    } else {
        colour.setNamedColor(sheetColor.trimmed());
    }
    if (!colour.isValid())
        return;
    m_badgeColor = visibleBadgeColor(colour);
    m_view->viewport()->update();
}

QColor ContactDelegate::visibleBadgeColor(const QColor &theme)
{
    // The list behind the badge is near white: a light theme colour would
    // vanish there, so it goes darker, keeping its hue, until it stands out.
    QColor colour = theme;
    for (int step = 0; step < 20 && contrast(colour, Qt::white) < kMinContrast; ++step)
        colour = colour.darker(112);
    return colour;
}

QColor ContactDelegate::badgeTextColor(const QColor &badge)
{
    // White as on the title bars while it stays legible (3:1, as large text).
    const QColor light(Qt::white);
    return contrast(badge, light) >= kMinContrast ? light : QColor(51, 51, 51);
}

QString ContactDelegate::badgeText(int count)
{
    return count > kBadgeMaxCount ? QString("%1+").arg(kBadgeMaxCount) : QString::number(count);
}

// A pill at the row's right end, vertically centred, at least round.
void ContactDelegate::paintBadge(QPainter *painter, const QRect &row, int count) const
{
    const QString text = badgeText(count);
    QFont font = m_view->font();
    font.setPointSize(8);
    font.setBold(true);
    const int width = std::max(kBadgeHeight, QFontMetrics(font).horizontalAdvance(text) + 2 * kBadgePadding);
    const QRect badge(row.right() - kBadgeRightMargin - width + 1, row.center().y() - kBadgeHeight / 2 + 1,
                      width, kBadgeHeight);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A white ring keeps the badge apart from a selected row's colour.
    painter->setPen(QPen(Qt::white, 1.5));
    painter->setBrush(m_badgeColor);
    painter->drawRoundedRect(QRectF(badge).adjusted(0.75, 0.75, -0.75, -0.75), kBadgeHeight / 2.0 - 0.75,
                             kBadgeHeight / 2.0 - 0.75);
    painter->setFont(font);
    painter->setPen(badgeTextColor(m_badgeColor));
    painter->drawText(badge, Qt::AlignCenter, text);
    painter->restore();
}
