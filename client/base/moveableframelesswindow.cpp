#include "moveableframelesswindow.h"

#include <QMouseEvent>

#include "eventbridge.h"
#include "mivo_client.h"
#include "mivo_event.h"
#include "mivojson.h"

namespace {
// The bridge's records become the window's own signals while it is the
// registered receiver; other windows ignore them.
template<typename Record>
void relay(MoveableFramelessWindow *window, void (EventBridge::*from)(Record),
           void (MoveableFramelessWindow::*to)(Record))
{
    QObject::connect(EventBridge::instance(), from, window, [window, to](const Record &record) {
        if (receiverObject() == window)
            (window->*to)(record);
    });
}
} // namespace

MoveableFramelessWindow::MoveableFramelessWindow(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);

    relay(this, &EventBridge::sigAddClient, &MoveableFramelessWindow::sigAddClient);
    relay(this, &EventBridge::sigDropClient, &MoveableFramelessWindow::sigDropClient);
    relay(this, &EventBridge::sigMessage, &MoveableFramelessWindow::sigMessage);
    connect(this, &MoveableFramelessWindow::sigAddClient, this, &MoveableFramelessWindow::slotAddClient);
    connect(this, &MoveableFramelessWindow::sigDropClient, this, &MoveableFramelessWindow::slotDropClient);
    connect(this, &MoveableFramelessWindow::sigMessage, this, &MoveableFramelessWindow::slotMessage);
}

bool MoveableFramelessWindow::isPointInDragnWidget(const QWidget *widget, const QPoint &point)
{
    return FramelessDrag::contains(widget, point);
}

bool MoveableFramelessWindow::event(QEvent *e)
{
    if (e->type() == MIVO_Event::m_WS_event) {
        auto *ev = static_cast<MIVO_Event *>(e);
        if (ev->data != nullptr)
            callBack(ev->fd, ev->kind, ev->data, ev->len);
        return true;
    }
    if (e->type() == MIVO_Event::m_WS_close) {
        onCloseWS();
        return true;
    }
    return QWidget::event(e);
}

int MoveableFramelessWindow::callBack(int fd, WebsocketData_Type type, char *data, unsigned int len)
{
    return EventBridge::instance()->callBack(fd, type, data, len);
}

void MoveableFramelessWindow::setfd(int fd)
{
    m_fd = fd;
}

void MoveableFramelessWindow::hi()
{
    MivoJson::send(m_fd, MIVO_client::hiRequest());
}

void MoveableFramelessWindow::join(std::string nickname)
{
    MivoJson::send(m_fd, MIVO_client::joinRequest(nickname));
}

void MoveableFramelessWindow::getLineClient()
{
    MivoJson::send(m_fd, MIVO_client::getLineClientRequest());
}

void MoveableFramelessWindow::onCloseWS()
{
}

void MoveableFramelessWindow::mousePressEvent(QMouseEvent *event)
{
    m_drag.press(getDragnWidget(), event);
}

void MoveableFramelessWindow::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event);
}

void MoveableFramelessWindow::mouseReleaseEvent(QMouseEvent *)
{
    m_drag.release();
}

void MoveableFramelessWindow::onThemeColorChange(QString)
{
}

void MoveableFramelessWindow::slotAddClient(clientItem)
{
}

void MoveableFramelessWindow::slotDropClient(clientItem)
{
}

void MoveableFramelessWindow::slotMessage(WS_MESSAGE)
{
}
