#ifndef EDGEGRIP_H
#define EDGEGRIP_H

#include <QPoint>
#include <QRect>
#include <QWidget>

// One edge or corner of a frameless window: a thin transparent strip over
// it that resizes the window with the left button, never below the window's
// minimum size. It shows the resize pointer and keeps to its edge as the
// window changes size; a maximised window has none.
class EdgeGrip : public QWidget
{
    Q_OBJECT
public:
    // Pixels of the window's edge a grip covers.
    static constexpr int kThickness = 4;

    EdgeGrip(Qt::Edges edges, QWidget *window);

    // Puts grips along the window's four edges and on its four corners.
    static void surround(QWidget *window);

    // The geometry of a window that was start when the edges were grabbed,
    // after the pointer moved by delta, kept between min and max.
    static QRect resized(const QRect &start, Qt::Edges edges, const QPoint &delta, const QSize &min,
                         const QSize &max);

    Qt::Edges edges() const { return m_edges; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Along its edge of the window, above the window's other children.
    void place();

    Qt::Edges m_edges;
    QWidget *m_window;
    bool m_pressed = false;
    QPoint m_pressGlobal;
    QRect m_start;
};

#endif // EDGEGRIP_H
