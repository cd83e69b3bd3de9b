#ifndef ROOMSVIEW_H
#define ROOMSVIEW_H

#include <map>
#include <memory>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "roomitem.h"
#include "wsmessage.h"

class HistoryStore;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class RoomForm;
class RoomListModel;
class ServerConnection;

// The rooms page: the entry for everyone online at the top, then the group
// rooms, and a field to enter a room by name. It keeps one window per room
// the user opened, counts what arrives there unread and asks for attention
// as the contact list does for people.
class RoomsView : public QWidget
{
    Q_OBJECT
public:
    explicit RoomsView(ServerConnection *connection, QWidget *parent = nullptr);
    ~RoomsView() override;

    // While the page is shown: the rooms there are now, and their changes as
    // they come (also after a reconnection); otherwise none.
    void setWatching(bool on);
    bool watching() const { return m_watching; }
    // Enters room (when not in it yet) and shows its window; an empty name
    // shows the window for everyone online.
    void open(const QString &room);
    // A text sent to everyone online.
    void readToAll(WS_MESSAGE msg);
    void setHistory(HistoryStore *store);
    void closeWindows();
    void onThemeColorChange(const QString &colorStr);

    // What a room may be called: 1 to 64 bytes of UTF-8 without control characters.
    static bool validName(const QString &room);

    RoomListModel *model() const { return m_model; }
    // The window of room, or null (test hooks).
    RoomForm *window(const QString &room) const;
    QListView *listView() const { return m_list; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *enterButton() const { return m_enter; }
    QLabel *hintLine() const { return m_hint; }

signals:
    // A text arrived in a window the user is not looking at.
    void sigUnreadMessage(QWidget *window, QString key, QString title, QString text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enterTyped();
    void onMembers(const RoomUsers &notice);
    void onJoin(const RoomUsers &notice);
    void onLeave(const RoomUsers &notice);
    void onRoomMessage(const QString &room, const WS_MESSAGE &msg);
    void onReconnected();
    void leave(const QString &room);
    void openKey(const QString &key);
    // The window of room, made (hidden) when there is none yet.
    RoomForm *windowFor(const QString &room);
    void received(RoomForm *window, const WS_MESSAGE &msg);
    void showMemberCount(const QString &room);

    QPointer<ServerConnection> m_connection;
    QPointer<HistoryStore> m_history;
    RoomListModel *m_model;   // a child
    QListView *m_list;        // a child
    QLineEdit *m_name;        // a child
    QPushButton *m_enter;     // a child
    QLabel *m_hint;           // a child
    QString m_theme;
    bool m_watching = false;
    // Top-level windows, one per room opened; the empty name is everyone's.
    std::map<QString, std::unique_ptr<RoomForm>> m_windows;
};

#endif // ROOMSVIEW_H
