#ifndef FRAMELESSDRAG_H
#define FRAMELESSDRAG_H

#include <QPoint>

class QMouseEvent;
class QRect;
class QSize;
class QWidget;

// The drag of a frameless window, shared by both window bases: a press inside
// the drag area (the drag widget's size at the window's origin) grabs the
// window, moves with the left button alone carry it, any release lets go.
// The window's title strip never leaves the screen, so it can be grabbed again.
class FramelessDrag
{
public:
    // The top rows of a window, where its title bar sits.
    static constexpr int kTitleStripHeight = 45;
    // How much of the strip's width stays on the screen at least.
    static constexpr int kVisibleStripWidth = 100;

    static bool contains(const QWidget *dragWidget, const QPoint &point);
    // The nearest top-left corner to topLeft that keeps the title strip of a
    // window of size whole in height, and kVisibleStripWidth wide, on area.
    static QPoint keepTitleOnScreen(const QPoint &topLeft, const QSize &size, const QRect &area);

    void press(const QWidget *dragWidget, QMouseEvent *event);
    void move(QWidget *window, QMouseEvent *event);
    void release();

    bool pressed() const { return m_pressed; }

private:
    bool m_pressed = false;
    QPoint m_pressPos;
};

#endif // FRAMELESSDRAG_H
