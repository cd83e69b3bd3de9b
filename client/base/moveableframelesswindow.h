#ifndef MOVEABLEFRAMELESSWINDOW_H
#define MOVEABLEFRAMELESSWINDOW_H

#include <string>

#include <QPointer>
#include <QWidget>

#include "clientitem.h"
#include "framelessdrag.h"
#include "wsmessage.h"

class QMouseEvent;
class ServerConnection;

// A frameless, translucent window dragged by the area its form names. A
// window handed the server connection (setConnection) gets its records in the
// three virtual slots, on the GUI thread, and the end of the connection in
// onCloseWS; its requests go out on that connection. Other windows (the
// colour picker) have nothing to do with the network.
class MoveableFramelessWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MoveableFramelessWindow(QWidget *parent = nullptr);

    bool isPointInDragnWidget(const QWidget *widget, const QPoint &point);
    const FramelessDrag &drag() const { return m_drag; } // test hook

    // Connects the connection's records to this window's slots (null: none).
    void setConnection(ServerConnection *connection);
    ServerConnection *connection() const;

    // Requests on the window's connection; nothing is sent without one.
    // setfd gives the connection a descriptor; fd() is -1 without a connection.
    void setfd(int fd);
    int fd() const;
    void hi();
    void join(std::string nickname);
    void getLineClient();

signals:
    // Records handed to this window, connected to the slots below; the
    // connection's records arrive through them.
    void sigAddClient(clientItem item);
    void sigDropClient(clientItem item);
    void sigMessage(WS_MESSAGE msg);

protected:
    virtual QWidget *getDragnWidget() = 0;
    virtual void onCloseWS();

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

protected slots:
    virtual void onThemeColorChange(QString colorStr);
    virtual void slotAddClient(clientItem item);
    virtual void slotDropClient(clientItem item);
    virtual void slotMessage(WS_MESSAGE msg);

private:
    FramelessDrag m_drag;
    QPointer<ServerConnection> m_connection;
};

#endif // MOVEABLEFRAMELESSWINDOW_H
