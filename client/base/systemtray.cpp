/*
 * The menu always exists; the icon, carrying the click and notification signals, is made only
 * where a tray is found, so available() and showMessage depend on the icon alone.
 */
#include "systemtray.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
// -1 asks the desktop; read only when a tray is constructed.
int g_desktopHasTray = -1;
} // namespace

void SystemTray::setDesktopHasTray(int hasTray)
{
    g_desktopHasTray = hasTray;
}

SystemTray::SystemTray(QObject *parent)
    : QObject(parent)
    , m_menu(new QMenu)
{
    m_menu->setObjectName("trayMenu");
    connect(m_menu->addAction("显示"), &QAction::triggered, this, &SystemTray::sigShow);
    connect(m_menu->addAction("退出"), &QAction::triggered, this, &SystemTray::sigQuit);

    const bool hasTray = g_desktopHasTray < 0 ? QSystemTrayIcon::isSystemTrayAvailable() : g_desktopHasTray > 0;
    if (!hasTray)
        return;
    // A child of this object, deleted with it; the menu is owned separately since it has no
    // parent.
    m_icon = new QSystemTrayIcon(QIcon(":/sys/ziblogo.png"), this);
    m_icon->setToolTip("ZIB");
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The right button opens the menu; any other click brings the window.
        if (reason != QSystemTrayIcon::Context)
            emit sigShow();
    });
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &SystemTray::sigMessageClicked);
    m_icon->show();
}

SystemTray::~SystemTray() = default;

void SystemTray::showMessage(const QString &title, const QString &text)
{
    if (m_icon != nullptr)
        m_icon->showMessage(title, text, QSystemTrayIcon::Information);
}
