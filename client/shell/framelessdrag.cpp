/*
 * Drags a frameless window: press records where the mouse went down inside the drag widget, move
 * shifts the window by the offset from there, and release ends the drag.
 */
#include "framelessdrag.h"

#include <QMouseEvent>
#include <QWidget>

bool FramelessDrag::contains(const QWidget *dragWidget, const QPoint &point)
{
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

void FramelessDrag::move(QWidget *window, QMouseEvent *event)
{
    // Only the left button alone drags; with another button also down, the window stays.
    if (m_pressed && event->buttons() == Qt::LeftButton)
        window->move(window->pos() + event->localPos().toPoint() - m_pressPos);
}

void FramelessDrag::release()
{
    m_pressed = false;
}
