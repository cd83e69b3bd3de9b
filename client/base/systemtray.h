#ifndef SYSTEMTRAY_H
#define SYSTEMTRAY_H

#include <memory>

#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

// The program's icon in the desktop's system tray, there from the start
// where the desktop has a tray: a click on it asks for the main window, and
// its menu offers "显示" and "退出". Notifications go through it too.
// Without a tray it shows nothing and nothing asks the user to look for it.
class SystemTray : public QObject
{
    Q_OBJECT
public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

    // Whether the desktop has a tray, so a window hidden there can come back.
    bool available() const { return m_icon != nullptr; }
    // A notification beside the icon; nothing without a tray.
    void showMessage(const QString &title, const QString &text);

    QMenu *menu() const { return m_menu.get(); } // test hook
    QSystemTrayIcon *icon() const { return m_icon; } // test hook

    // Overrides what the desktop says about its tray for the trays made from
    // now on: 1 there is one, 0 there is none, -1 ask the desktop (test hook).
    static void setDesktopHasTray(int hasTray);

signals:
    // A click on the icon, or "显示".
    void sigShow();
    // "退出".
    void sigQuit();
    void sigMessageClicked();

private:
    // A window of its own, so no widget's child.
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
};

#endif // SYSTEMTRAY_H
