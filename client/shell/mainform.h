#ifndef MAINFORM_H
#define MAINFORM_H

#include <memory>

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "connectionkeeper.h"
#include "moveableframelesswindow.h"

class CollapseView;
class HistoryStore;
class ColorPickForm;
class QCloseEvent;

namespace Ui {
class MainForm;
}

// Gap between the main form and the top and right edges of the desktop.
constexpr int MAIN_FORM_OADDING = 10;

// The main window: receives every network event, hosts the contact list and
// follows the theme colour.
class MainForm : public MoveableFramelessWindow
{
    Q_OBJECT
public:
    MainForm(int fd, QWidget *parent = nullptr);
    ~MainForm() override;

    void setNickname(QString nickname);
    // Top-left corner that puts a window of windowWidth at the desktop's top-right.
    static QPoint topRightPosition(int desktopWidth, int windowWidth);
    CollapseView *contactList() const { return m_view; }

    // Opens the chat history of nickname on server (host:port) in folder (by
    // default the user's data folder), or keeps none; its notices and errors
    // show in the form's status line.
    void openHistory(const QString &nickname, const QString &server, bool keep,
                     const QString &folder = QString());
    HistoryStore *history() const { return m_history; }

    // How long the line saying the connection is back stays.
    static constexpr int kGreetingMs = 4000;
    // Takes the keeper that brings the connection back after a loss; closing
    // the form stops it.
    void keepConnection(ConnectionKeeper *keeper);
    ConnectionKeeper *connectionKeeper() const { return m_keeper; } // test hook

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    QWidget *getDragnWidget() override;
    void slotAddClient(clientItem item) override;
    void slotDropClient(clientItem item) override;
    void slotMessage(WS_MESSAGE msg) override;

private slots:
    void doChangeColor();
    void onThemeColorChange(QString colorStr) override;
    void doClose();

private:
    void connectionLost();
    void onConnectionState(ConnectionKeeper::State state);
    void onReconnected(int fd);
    void showConnectionLine(const QString &text);

    std::unique_ptr<Ui::MainForm> ui;
    CollapseView *m_view = nullptr; // owned by its page
    ConnectionKeeper *m_keeper = nullptr; // a child
    HistoryStore *m_history = nullptr;    // a child
    QPointer<ColorPickForm> m_picker; // once opened
    QString m_nickname;
    bool m_online = true;
    QTimer m_greeting;
};

#endif // MAINFORM_H
