/*
 * Hands each mouse event to a FramelessDrag, which moves the dialog while the left button alone is
 * held after a press inside the area getDragnWidget returns; onThemeColorChange does nothing here.
 */
#include "moveableframelessdialgo.h"

#include <QMouseEvent>

MoveableFramelessDialgo::MoveableFramelessDialgo(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

bool MoveableFramelessDialgo::isPointInDragnWidget(const QWidget *widget, const QPoint &point)
{
    return FramelessDrag::contains(widget, point);
}

void MoveableFramelessDialgo::mousePressEvent(QMouseEvent *event)
{
    m_drag.press(getDragnWidget(), event);
}

void MoveableFramelessDialgo::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event);
}

void MoveableFramelessDialgo::mouseReleaseEvent(QMouseEvent *)
{
    m_drag.release();
}

void MoveableFramelessDialgo::onThemeColorChange(QString)
{
}
