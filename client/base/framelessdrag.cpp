/*
 * The window bases call press, move and release from their mouse handlers. A press inside the drag
 * area remembers the point in window coordinates, and each move places the window so that point
 * sits under the pointer again, clamped by keepTitleOnScreen to the screen under the pointer.
 */
#include "framelessdrag.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QRect>
#include <QScreen>
#include <QWidget>

constexpr int FramelessDrag::kTitleStripHeight;
constexpr int FramelessDrag::kVisibleStripWidth;

bool FramelessDrag::contains(const QWidget *dragWidget, const QPoint &point)
{
    // The point is in the window's coordinates; a null drag widget contains nothing.
    return dragWidget != nullptr && point.x() >= 0 && point.y() >= 0
        && point.x() <= dragWidget->width() - 1 && point.y() <= dragWidget->height() - 1;
}

void FramelessDrag::press(const QWidget *dragWidget, QMouseEvent *event)
{
    const QPoint pos = event->localPos().toPoint();
    if (contains(dragWidget, pos)) {
        m_pressPos = pos;
        m_pressed = true;
    }
    // The press also goes on to the parent widget.
    event->ignore();
}

QPoint FramelessDrag::keepTitleOnScreen(const QPoint &topLeft, const QSize &size, const QRect &area)
{
    const int visible = qMin(kVisibleStripWidth, size.width());
    const int strip = qMin(kTitleStripHeight, size.height());
    // Example: on an area 0 to 1919 wide, a 400-pixel-wide window keeps x between -300 and 1820.
    const int x = qBound(area.left() - (size.width() - visible), topLeft.x(), area.right() + 1 - visible);
    const int y = qBound(area.top(), topLeft.y(), area.bottom() + 1 - strip);
    return QPoint(x, y);
}

void FramelessDrag::move(QWidget *window, QMouseEvent *event)
{
    if (!m_pressed || event->buttons() != Qt::LeftButton)
        return;
    const QPoint wanted = window->pos() + event->localPos().toPoint() - m_pressPos;
    // The screen under the pointer: a window may be carried to another one.
    QScreen *screen = QGuiApplication::screenAt(event->globalPos());
    // Off every screen, the window's own screen bounds it.
    if (screen == nullptr)
        screen = window->screen();
    window->move(keepTitleOnScreen(wanted, window->size(), screen->availableGeometry()));
}

void FramelessDrag::release()
{
    m_pressed = false;
}
