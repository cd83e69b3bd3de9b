#ifndef MAINFORM_H
#define MAINFORM_H

#include <memory>

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "moveableframelesswindow.h"

class CollapseView;
class RoomsView;
class ServerConnection;
class HistoryStore;
class ColorPickForm;
class SystemTray;
class QCloseEvent;

namespace Ui {
class MainForm;
}

// Gap between the main form and the top and right edges of the desktop.
constexpr int MAIN_FORM_OADDING = 10;

// The main window: owns the server connection and hands its records to the
// contact list, shows the state of the connection, and follows the theme
// colour.
class MainForm : public MoveableFramelessWindow
{
    Q_OBJECT
public:
    // Makes the connection on descriptor fd and registers it as the receiver
    // of network events.
    MainForm(int fd, QWidget *parent = nullptr);
    ~MainForm() override;

    void setNickname(QString nickname);
    QString nickname() const;
    // Top-left corner that puts a window of windowWidth at the desktop's top-right.
    static QPoint topRightPosition(int desktopWidth, int windowWidth);
    CollapseView *contactList() const { return m_view; }
    RoomsView *rooms() const { return m_rooms; }

    // Opens the chat history of nickname on server (host:port) in folder (by
    // default the user's data folder), or keeps none; its notices and errors
    // show in the form's status line.
    void openHistory(const QString &nickname, const QString &server, bool keep,
                     const QString &folder = QString());
    HistoryStore *history() const { return m_history; }
    SystemTray *tray() const { return m_tray; }

    // Back from the tray, from the taskbar's minimised state or from behind
    // other windows: shown, raised and active.
    void showFromTray();

    // How long the line saying the connection is back stays.
    static constexpr int kGreetingMs = 4000;

protected:
    void closeEvent(QCloseEvent *e) override;
    QWidget *getDragnWidget() override;
    void slotAddClient(clientItem item) override;
    void slotDropClient(clientItem item) override;
    void slotMessage(WS_MESSAGE msg) override;

private slots:
    void doChangeColor();
    void onThemeColorChange(QString colorStr) override;
    void doClose();
    // Only where a tray holds the form: hides it there.
    void doMinimise();

private:
    void connectionLost();
    void onReconnected();
    void showConnectionLine(const QString &text);
    // The tool buttons' glyphs: white, or dark on a light theme colour.
    void showToolIcons(bool dark);

    std::unique_ptr<Ui::MainForm> ui;
    CollapseView *m_view = nullptr; // owned by its page
    RoomsView *m_rooms = nullptr;   // owned by its page
    HistoryStore *m_history = nullptr;    // a child
    QPointer<ColorPickForm> m_picker; // once opened
    SystemTray *m_tray;               // a child
    QTimer m_greeting;
};

#endif // MAINFORM_H
