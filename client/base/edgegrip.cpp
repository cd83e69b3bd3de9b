/*
 * Each grip is a child of the window it resizes, placed over one edge or corner and put back there
 * whenever the window reports a resize or state change through the event filter. A press records
 * the pointer's global position and the window's geometry, and every later move recomputes the
 * geometry from those two through resized, so steps never add up rounding or clamping. Release
 * ends the drag; surround creates the eight grips a window takes.
 */
#include "edgegrip.h"

#include <QEvent>
#include <QMouseEvent>

constexpr int EdgeGrip::kThickness;

EdgeGrip::EdgeGrip(Qt::Edges edges, QWidget *window)
    : QWidget(window)
    , m_edges(edges)
    , m_window(window)
{
    setObjectName("edgeGrip");
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Top-left and bottom-right lie on the falling diagonal and take the falling-diagonal
        // cursor; the other two corners take the rising one.
        const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else {
        setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
    // The filter lets place follow the window, which is also the grip's parent.
    window->installEventFilter(this);
    place();
}

void EdgeGrip::surround(QWidget *window)
{
    const Qt::Edges all[] = {Qt::LeftEdge,
                             Qt::RightEdge,
                             Qt::TopEdge,
                             Qt::BottomEdge,
                             Qt::TopEdge | Qt::LeftEdge,
                             Qt::TopEdge | Qt::RightEdge,
                             Qt::BottomEdge | Qt::LeftEdge,
                             Qt::BottomEdge | Qt::RightEdge};
    // Each grip is a child of window and goes with it, so the pointers need no keeping.
    for (Qt::Edges edges : all)
        new EdgeGrip(edges, window);
}

QRect EdgeGrip::resized(const QRect &start, Qt::Edges edges, const QPoint &delta, const QSize &min,
                        const QSize &max)
{
    // Edges as coordinates, right and bottom exclusive; the opposite edge stays.
    int left = start.left();
    int top = start.top();
    int right = start.left() + start.width();
    int bottom = start.top() + start.height();
    // Left wins if edges holds both sides. Example: start spanning x 100 to 400, min width 200,
    // max 500, delta.x 150 on the left edge: left = qBound(-100, 250, 200) = 200, leaving width
    // 200.
    if (edges & Qt::LeftEdge)
        left = qBound(right - max.width(), left + delta.x(), right - min.width());
    else if (edges & Qt::RightEdge)
        right = qBound(left + min.width(), right + delta.x(), left + max.width());
    if (edges & Qt::TopEdge)
        top = qBound(bottom - max.height(), top + delta.y(), bottom - min.height());
    else if (edges & Qt::BottomEdge)
        bottom = qBound(top + min.height(), bottom + delta.y(), top + max.height());
    return QRect(left, top, right - left, bottom - top);
}

bool EdgeGrip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange))
        place();
    // The event is never consumed here, so the window still receives it.
    return QWidget::eventFilter(watched, event);
}

void EdgeGrip::place()
{
    const int w = m_window->width();
    const int h = m_window->height();
    const int t = kThickness;
    // An edge runs between the corners, so no two grips overlap.
    const bool sideways = m_edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool upright = m_edges & (Qt::TopEdge | Qt::BottomEdge);
    // Example: a 300×200 window gives the right edge x 296, y 4, size 4×192, and the top-left
    // corner 0, 0, size 4×4.
    const int x = m_edges & Qt::RightEdge ? w - t : (sideways ? 0 : t);
    const int y = m_edges & Qt::BottomEdge ? h - t : (upright ? 0 : t);
    const int width = sideways ? t : w - 2 * t;
    const int height = upright ? t : h - 2 * t;
    setGeometry(x, y, width, height);
    // A maximised or full-screen window keeps its grips hidden.
    setVisible(!(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)));
    // Raised on every placement so children added since then don't cover it.
    raise();
}

void EdgeGrip::mousePressEvent(QMouseEvent *event)
{
    // An ignored press goes on to the parent.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_pressGlobal = event->globalPos();
    m_start = m_window->geometry();
}

void EdgeGrip::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton))
        return;
    // The delta is measured from the press, not from the last move.
    m_window->setGeometry(resized(m_start, m_edges, event->globalPos() - m_pressGlobal, m_window->minimumSize(),
                                  m_window->maximumSize()));
}

void EdgeGrip::mouseReleaseEvent(QMouseEvent *)
{
    m_pressed = false;
}
