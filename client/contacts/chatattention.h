#ifndef CHATATTENTION_H
#define CHATATTENTION_H

#include <QObject>
#include <QString>

class QSystemTrayIcon;
class QWidget;

// Draws the user to a message that arrived in a chat window they are not
// looking at: the window's urgency hint and, where the desktop has a system
// tray, a notification that asks for the chat to open when it is clicked.
// A hidden chat window has no taskbar entry: the hint then goes to the
// window that holds home.
class ChatAttention : public QObject
{
    Q_OBJECT
public:
    explicit ChatAttention(QWidget *home);

    // Peer text made fit for a notification: its first line that is not
    // blank, without control characters, bounded, with the characters a
    // notification server could read as markup replaced by look-alikes.
    static QString plainLine(const QString &text);

public slots:
    void onUnreadMessage(QWidget *window, QString uuid, QString nickname, QString text);

signals:
    void sigOpenChat(QString uuid);

private slots:
    void onMessageClicked();

private:
    QWidget *m_home;
    QSystemTrayIcon *m_tray = nullptr;  // made on the first notification
    QString m_notifiedUuid;             // whose chat the shown notification opens
};

#endif // CHATATTENTION_H
