#ifndef MOVEABLEFRAMELESSWINDOW_H
#define MOVEABLEFRAMELESSWINDOW_H

#include <string>

#include <QWidget>

#include "clientitem.h"
#include "framelessdrag.h"
#include "libwebsocket.h"
#include "wsmessage.h"

class QMouseEvent;

// A frameless, translucent window dragged by the area its form names. The
// window registered as the network receiver (setObj) gets the network events
// on the GUI thread; its network operations forward to EventBridge, whose
// records reach this window's signals and the three virtual slots.
class MoveableFramelessWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MoveableFramelessWindow(QWidget *parent = nullptr);

    bool isPointInDragnWidget(const QWidget *widget, const QPoint &point);
    const FramelessDrag &drag() const { return m_drag; } // test hook

    // Handles one server message (EventBridge::callBack).
    int callBack(int fd, WebsocketData_Type type, char *data, unsigned int len);

    void setfd(int fd);
    int fd() const { return m_fd; } // test hook
    void hi();
    void join(std::string nickname);
    void getLineClient();

signals:
    void sigAddClient(clientItem item);
    void sigDropClient(clientItem item);
    void sigMessage(WS_MESSAGE msg);

protected:
    virtual QWidget *getDragnWidget() = 0;
    virtual void onCloseWS();

    bool event(QEvent *e) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

protected slots:
    virtual void onThemeColorChange(QString colorStr);
    virtual void slotAddClient(clientItem item);
    virtual void slotDropClient(clientItem item);
    virtual void slotMessage(WS_MESSAGE msg);

protected:
    int m_fd = -1;

private:
    FramelessDrag m_drag;
};

#endif // MOVEABLEFRAMELESSWINDOW_H
