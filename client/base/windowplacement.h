#ifndef WINDOWPLACEMENT_H
#define WINDOWPLACEMENT_H

#include <QPoint>

class QRect;
class QSize;
class QWidget;

// Where windows open: chat windows cascade beside the main form, each a step
// further down and away from it, and always whole on the screen's area.
class WindowPlacement
{
public:
    // Offset between one cascaded window and the next, in both directions.
    static constexpr int kCascadeStep = 30;
    // Room between the main form and the windows beside it.
    static constexpr int kGap = 10;

    // The top-left corner of the index-th window (from 0) of size opened
    // beside home on area. The cascade starts over where the next step would
    // leave the area.
    static QPoint cascade(const QRect &home, const QSize &size, const QRect &area, int index);
    // The nearest top-left corner that puts a window of size whole on area; a
    // window larger than area has its top-left corner at area's.
    static QPoint onScreen(const QPoint &topLeft, const QSize &size, const QRect &area);
    // Shows window, restored if minimised, raised and active: an open window
    // may sit behind others.
    static void bringToFront(QWidget *window);
};

#endif // WINDOWPLACEMENT_H
