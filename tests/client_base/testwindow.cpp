#include "testwindow.h"

#include <QCoreApplication>
#include <QThread>

#include "mivo_client.h"
#include "mivo_event.h"

TestWindow::TestWindow(QWidget *parent)
    : MoveableFramelessWindow(parent)
{
}

QStringList TestWindow::records() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

int TestWindow::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

void TestWindow::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

std::thread::id TestWindow::eventThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventThread;
}

void TestWindow::record(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records << line;
}

bool TestWindow::event(QEvent *e)
{
    if (e->type() == MIVO_Event::m_WS_event || e->type() == MIVO_Event::m_WS_close) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_eventThread = std::this_thread::get_id();
        }
        ++m_events;
    }
    return MoveableFramelessWindow::event(e);
}

void TestWindow::onCloseWS()
{
    record(QStringLiteral("close"));
}

void TestWindow::slotAddClient(clientItem item)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        m_offGuiThread = true;
    if (item.entry != nullptr || item.chatWindow != nullptr)
        record(QStringLiteral("widget pointers set"));
    record(QStringLiteral("add|%1|%2|%3").arg(item.fd).arg(item.uuid, item.nickname));
}

void TestWindow::slotDropClient(clientItem item)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        m_offGuiThread = true;
    record(QStringLiteral("drop|%1|%2|%3").arg(item.fd).arg(item.uuid, item.nickname));
}

void TestWindow::slotMessage(WS_MESSAGE msg)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        m_offGuiThread = true;
    record(QStringLiteral("msg|%1|%2|%3|%4").arg(msg.ffd).arg(msg.form, msg.fuuid, msg.message));
}
