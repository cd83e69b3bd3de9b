#ifndef CHATATTENTION_H
#define CHATATTENTION_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class SystemTray;
class QWidget;

// Draws the user to a message that arrived in a chat window they are not
// looking at: the window's urgency hint and, where the desktop has a system
// tray, a notification that asks for the chat to open when it is clicked.
// A hidden chat window has no taskbar entry: the hint then goes to the
// window that holds home.
//
// Messages come in bursts, and raising the hint costs a round trip to the
// window system: a burst raises it once per window and shows one
// notification, for its last message, at most kBurstMs after its first.
class ChatAttention : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBurstMs = 200;

    explicit ChatAttention(QWidget *home);

    // Peer text made fit for a notification: its first line that is not
    // blank, without control characters, bounded, with the characters a
    // notification server could read as markup replaced by look-alikes.
    static QString plainLine(const QString &text);

    // Notifications go through tray (null: none).
    void setTray(SystemTray *tray);

public slots:
    void onUnreadMessage(QWidget *window, QString uuid, QString nickname, QString text);

signals:
    void sigOpenChat(QString uuid);
    // The urgency hint was raised on target (test hook).
    void sigAlerted(QWidget *target);

private slots:
    void onMessageClicked();

private:
    // The burst is over: hints and the notification go out.
    void flush();
    void notify(const QString &uuid, const QString &nickname, const QString &text);

    QWidget *m_home;
    QTimer m_burst;
    QList<QPointer<QWidget>> m_targets; // to alert at the end of the burst, each once
    QString m_lastUuid;                 // the burst's last message
    QString m_lastNickname;
    QString m_lastText;
    QPointer<SystemTray> m_tray;
    QString m_notifiedUuid;             // whose chat the shown notification opens
};

#endif // CHATATTENTION_H
