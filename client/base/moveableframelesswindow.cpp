/*
 * Drags itself as the dialog base does, through a FramelessDrag fed by its mouse handlers. The
 * connection's three record signals are relayed to this window's own signals, which the
 * constructor ties to the virtual slots, so subclasses override the slots and records can also be
 * emitted at the window directly. Requests pass to the connection while one is set, and QPointer
 * turns the pointer null once the connection object is destroyed.
 */
#include "moveableframelesswindow.h"

#include <QMouseEvent>

#include "serverconnection.h"

MoveableFramelessWindow::MoveableFramelessWindow(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);

    connect(this, &MoveableFramelessWindow::sigAddClient, this, &MoveableFramelessWindow::slotAddClient);
    connect(this, &MoveableFramelessWindow::sigDropClient, this, &MoveableFramelessWindow::slotDropClient);
    connect(this, &MoveableFramelessWindow::sigMessage, this, &MoveableFramelessWindow::slotMessage);
}

bool MoveableFramelessWindow::isPointInDragnWidget(const QWidget *widget, const QPoint &point)
{
    return FramelessDrag::contains(widget, point);
}

void MoveableFramelessWindow::setConnection(ServerConnection *connection)
{
    // Every link from the old connection to this window is dropped first, so a replaced connection
    // delivers nothing twice.
    if (m_connection != nullptr)
        disconnect(m_connection, nullptr, this, nullptr);
    m_connection = connection;
    if (connection == nullptr)
        return;
    // Signal-to-signal connections: a record reaches the slot through this window's own signal.
    connect(connection, &ServerConnection::sigAddClient, this, &MoveableFramelessWindow::sigAddClient);
    connect(connection, &ServerConnection::sigDropClient, this, &MoveableFramelessWindow::sigDropClient);
    connect(connection, &ServerConnection::sigMessage, this, &MoveableFramelessWindow::sigMessage);
    // A lambda, so a subclass's override of onCloseWS runs; the connection goes when this window
    // does.
    connect(connection, &ServerConnection::sigClosed, this, [this] { onCloseWS(); });
}

ServerConnection *MoveableFramelessWindow::connection() const
{
    return m_connection;
}

void MoveableFramelessWindow::setfd(int fd)
{
    if (m_connection != nullptr)
        m_connection->setfd(fd);
}

int MoveableFramelessWindow::fd() const
{
    return m_connection != nullptr ? m_connection->fd() : -1;
}

void MoveableFramelessWindow::hi()
{
    if (m_connection != nullptr)
        m_connection->hi();
}

void MoveableFramelessWindow::join(std::string nickname)
{
    if (m_connection != nullptr)
        m_connection->join(nickname);
}

void MoveableFramelessWindow::getLineClient()
{
    if (m_connection != nullptr)
        m_connection->getLineClient();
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
