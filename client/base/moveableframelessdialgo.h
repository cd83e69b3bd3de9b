#ifndef MOVEABLEFRAMELESSDIALGO_H
#define MOVEABLEFRAMELESSDIALGO_H

#include <QDialog>

#include "framelessdrag.h"

class QMouseEvent;

// A frameless, translucent dialog that is dragged by the area its form names.
class MoveableFramelessDialgo : public QDialog
{
    Q_OBJECT
public:
    explicit MoveableFramelessDialgo(QWidget *parent = nullptr);

    bool isPointInDragnWidget(const QWidget *widget, const QPoint &point);
    const FramelessDrag &drag() const { return m_drag; } // test hook

protected:
    virtual QWidget *getDragnWidget() = 0;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

protected slots:
    virtual void onThemeColorChange(QString colorStr);

private:
    FramelessDrag m_drag;
};

#endif // MOVEABLEFRAMELESSDIALGO_H
