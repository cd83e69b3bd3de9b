#ifndef ROOMFORM_H
#define ROOMFORM_H

#include <QString>

#include "chatform.h"

class QListView;
class QPushButton;
class RoomMemberModel;

// A chat window for a group room, or for everyone online: rows name the
// sender above each peer's bubble, sends go to the whole group, and a room's
// window lists its members and has a button to leave it.
class RoomForm : public chatForm
{
    Q_OBJECT
public:
    // An empty room: the window for everyone online.
    RoomForm(const QString &room, ServerConnection *connection, QWidget *parent = nullptr);

    const QString &room() const { return m_room; }
    bool everyone() const { return m_room.isEmpty(); }
    RoomMemberModel *members() const { return m_members; }

    // The name its rows are kept under in the history: never a nickname's.
    static QString historyKey(const QString &room);

    // The member list, shown over the right side of the rows (test hooks).
    QPushButton *membersButton() const { return m_membersButton; }
    QPushButton *leaveButton() const { return m_leaveButton; }
    QListView *memberView() const { return m_memberView; }

signals:
    // The user left the room from its window (the request is on its way).
    void sigLeave(QString room);

protected:
    ServerConnection::Sent send(const QString &text, quint64 id) override;
    qint64 requestBytes(const QString &text, quint64 id) const override;
    HistoryRecord::Route route(QString *target) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void toggleMembers();
    void placeMembers();
    void showMemberCount();

    QString m_room;
    RoomMemberModel *m_members;
    QPushButton *m_membersButton = nullptr;
    QPushButton *m_leaveButton = nullptr;
    QListView *m_memberView = nullptr;
    int m_rowsNarrowedBy = 0;
};

#endif // ROOMFORM_H
