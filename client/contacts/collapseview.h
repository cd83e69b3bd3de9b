#ifndef COLLAPSEVIEW_H
#define COLLAPSEVIEW_H

#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "contact.h"
#include "wsmessage.h"

class ChatAttention;
class CollapseViewItem;
class SystemTray;
class HistoryStore;
class ServerConnection;

namespace Ui {
class CollapseView;
}

// The contact list and the table of every user seen during the run. It owns
// the one group "在线" and creates one chat window per user, which lives for
// the rest of the run so that the conversation survives the user going away.
// Messages that arrive in a window the user is not looking at are counted on
// the user's row and in the window's title until the window is shown or
// activated.
class CollapseView : public QWidget
{
    Q_OBJECT
public:
    // Chat windows send on connection (null: they send nothing).
    explicit CollapseView(ServerConnection *connection = nullptr, QWidget *parent = nullptr);
    ~CollapseView() override;

    void addCollapse(int fd, QString uuid, QString nickname, bool verified = false);
    void delCollapse(int fd, QString uuid, QString nickname);
    void readMessage(WS_MESSAGE msg);
    void onThemeColorChange(QString colorStr);
    // The connection ended: nobody is listed any more. Users keep their
    // records and chat windows; on the next connection the server names them
    // anew, and a window goes to the user it names by the window's nickname,
    // as long as exactly one user has that nickname.
    void connectionLost();

    // The record kept for an identifier, or null; for inspection only.
    const Contact *user(const QString &uuid) const;
    // Chat windows keep their rows in store and show the rows kept earlier;
    // users listed from now on get back the unread counts kept for their nickname.
    void setHistory(HistoryStore *store);

    // Messages from the user not seen yet.
    int unread(const QString &uuid) const { return m_unread.value(uuid); }
    // Notifications of unread messages go through tray (null: none).
    void setTray(SystemTray *tray);
    // Closes (hides) every chat window that is open.
    void closeChatWindows();

    // The group "最近": every user whose chat window holds messages, listed
    // or gone; hidden while empty.
    CollapseViewItem *recent() const { return m_recent; }

public slots:
    // Lists only users whose nickname holds text, ignoring case; empty lists everyone.
    void setFilter(QString text);
    // Opens the chat of the first user the filter shows, online first, then recent.
    void openFirstMatch();

signals:
    // A message arrived in a chat window that is hidden or not active.
    void sigUnreadMessage(QWidget *window, QString uuid, QString nickname, QString text);

protected slots:
    void onTalkWindowItemClicked(QString uuid);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    chatForm *createChatWindow(Contact *record);
    // Puts the unread count of the record's user on its rows and window title.
    void showUnread(const Contact &record);
    // Who a user is for windows, histories and unread counts kept by name.
    static QString identity(const clientItem &user);
    void countListed(const QString &nickname, int delta);
    void rebind(Contact &record);
    void giveBack(const QString &earlierUuid);
    void restoreUnread(const Contact &record);
    // Lists the record's user among the recent ones.
    void addRecent(const Contact &record);
    // A window opened the first time takes the next place of the cascade
    // beside the main form; one opened again keeps its place, on the screen.
    void place(chatForm *window);

    Ui::CollapseView *ui;
    QList<CollapseViewItem *> m_groups;
    // Not one of m_groups: listing and dropping users does not touch it.
    CollapseViewItem *m_recent;
    ChatAttention *m_attention;
    // Kept by value: a record is never removed while the view exists.
    QMap<QString, Contact> m_users;
    QPointer<ServerConnection> m_connection;
    QHash<QString, int> m_unread;  // only users with unread messages
    QPointer<HistoryStore> m_history;
    // Unread counts of an earlier run by nickname, until a user with that nickname is listed.
    QHash<QString, int> m_keptUnread;
    QSet<const chatForm *> m_placed;  // windows are never deleted

    // Listed users per nickname.
    QHash<QString, int> m_listed;
    // Windows of the connection before, by nickname; taken off once the user
    // is seen again under the same identifier.
    QMultiHash<QString, QString> m_earlier;
    // An earlier user's window lent to the user of this connection who has
    // its nickname: earlier identifier -> current identifier.
    QHash<QString, QString> m_lent;
};

#endif // COLLAPSEVIEW_H
