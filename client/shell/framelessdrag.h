#ifndef FRAMELESSDRAG_H
#define FRAMELESSDRAG_H

#include <QPoint>

class QMouseEvent;
class QWidget;

// The drag of a frameless window, shared by both window bases: a press inside
// the drag area (the drag widget's size at the window's origin) grabs the
// window, moves with the left button alone carry it, any release lets go.
class FramelessDrag
{
public:
    static bool contains(const QWidget *dragWidget, const QPoint &point);

    void press(const QWidget *dragWidget, QMouseEvent *event);
    void move(QWidget *window, QMouseEvent *event);
    void release();

    bool pressed() const { return m_pressed; }

private:
    bool m_pressed = false;
    QPoint m_pressPos;
};

#endif // FRAMELESSDRAG_H
