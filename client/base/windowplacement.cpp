#include "windowplacement.h"

#include <QRect>
#include <QSize>
#include <QWidget>

constexpr int WindowPlacement::kCascadeStep;
constexpr int WindowPlacement::kGap;

QPoint WindowPlacement::cascade(const QRect &home, const QSize &size, const QRect &area, int index)
{
    // Left of home where it fits (the main form opens at the right edge),
    // else right of it, else as near as the area allows.
    const int leftOf = home.left() - kGap - size.width();
    const int rightOf = home.right() + 1 + kGap;
    const bool toTheRight = leftOf < area.left() && rightOf + size.width() - 1 <= area.right();
    const QPoint first = onScreen(QPoint(toTheRight ? rightOf : leftOf, home.top()), size, area);

    // Each step goes down and away from home, as far as the area has room in
    // each direction.
    const int roomX = toTheRight ? area.right() + 1 - (first.x() + size.width()) : first.x() - area.left();
    const int roomY = area.bottom() + 1 - (first.y() + size.height());
    const int stepsX = qMax(0, roomX) / kCascadeStep;
    const int stepsY = qMax(0, roomY) / kCascadeStep;
    const int places = 1 + qMax(stepsX, stepsY);
    const int k = qMax(0, index) % places;
    const QPoint offset((toTheRight ? 1 : -1) * qMin(k, stepsX) * kCascadeStep, qMin(k, stepsY) * kCascadeStep);
    return first + offset;
}

QPoint WindowPlacement::onScreen(const QPoint &topLeft, const QSize &size, const QRect &area)
{
    return QPoint(qMax(area.left(), qMin(topLeft.x(), area.right() + 1 - size.width())),
                  qMax(area.top(), qMin(topLeft.y(), area.bottom() + 1 - size.height())));
}

void WindowPlacement::bringToFront(QWidget *window)
{
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}
