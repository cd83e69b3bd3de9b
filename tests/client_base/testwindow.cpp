/*
 * Stores one text line per connection callback under a single mutex, so a test on any thread can
 * read them through records and count. Each override also sets an atomic flag when it runs on a
 * thread other than the application's. clear empties the records but leaves that flag as it is.
 */
#include "testwindow.h"

#include <QCoreApplication>
#include <QThread>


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

void TestWindow::record(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records << line;
}

void TestWindow::onCloseWS()
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        m_offGuiThread = true;
    record(QStringLiteral("close"));
}

void TestWindow::slotAddClient(clientItem item)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        m_offGuiThread = true;
    // %1 takes the fd; the two-argument arg then fills %2 with uuid and %3 with nickname in one
    // pass, so a "%1" inside a uuid is not substituted again.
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
    // As above, ffd goes into %1 first, and the three strings fill %2 to %4 together.
    record(QStringLiteral("msg|%1|%2|%3|%4").arg(msg.ffd).arg(msg.form, msg.fuuid, msg.message));
}
