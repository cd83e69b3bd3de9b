/*
 * Builds the chat window for one group room on top of chatForm, or for everyone online when the
 * room name is empty. History is kept under a key that no person's key can match. Sends go to
 * sendToRoom or sendToAll, and sizes are measured by groupRequestBytes. Only a named room gets the
 * title buttons and a member list floating over the right of the rows. An event filter on the
 * rows' viewport moves that list on each resize and tells chatForm how much width the rows must
 * give up.
 */
#include "roomform.h"

#include <QEvent>
#include <QListView>
#include <QPushButton>

#include "roomlistmodel.h"
#include "roommembermodel.h"

namespace {
const int kMemberListWidth = 150;
const char *const kTitleButtonSheet = "QPushButton{color: white; background: transparent; border: 1px solid "
                                      "rgba(255, 255, 255, 160); border-radius: 3px; padding: 2px 8px;"
                                      "margin-right: 6px;}"
                                      "QPushButton:hover{background-color: rgba(255, 255, 255, 60);}";
const char *const kMemberListSheet = "QListView#memberView{background-color: rgb(255, 255, 255);"
                                     "border: none; border-left: 1px solid rgb(220, 220, 220); color: rgb(51, 51, 51);}"
                                     "QListView#memberView::item{background-color: rgb(255, 255, 255); padding: 3px 8px;"
                                     "border: none; color: rgb(51, 51, 51);}";
} // namespace

RoomForm::RoomForm(const QString &room, ServerConnection *connection, QWidget *parent)
    : chatForm(room.isEmpty() ? RoomListModel::kEveryoneName : room, QString(), parent)
    , m_room(room)
    , m_members(new RoomMemberModel(this))
{
    setObjectName(room.isEmpty() ? "everyoneForm" : "roomForm");
    keepHistoryAs(historyKey(room));
    setConnection(connection);
    // The window for everyone stops here, so its button and view pointers stay null and none of
    // the member slots below are connected.
    if (everyone())
        return;

    m_membersButton = new QPushButton(this);
    m_membersButton->setObjectName("membersButton");
    m_membersButton->setStyleSheet(kTitleButtonSheet);
    m_membersButton->setFocusPolicy(Qt::NoFocus);
    m_membersButton->setCheckable(true);
    addTitleButton(m_membersButton);
    m_leaveButton = new QPushButton("退出群", this);
    m_leaveButton->setObjectName("leaveButton");
    m_leaveButton->setStyleSheet(kTitleButtonSheet);
    m_leaveButton->setFocusPolicy(Qt::NoFocus);
    addTitleButton(m_leaveButton);

    // Floats over the rows' right side, outside every layout, so rows keep their width.
    m_memberView = new QListView(rowView());
    m_memberView->setObjectName("memberView");
    m_memberView->setStyleSheet(kMemberListSheet);
    m_memberView->setModel(m_members);
    m_memberView->setUniformItemSizes(true);
    m_memberView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_memberView->setTextElideMode(Qt::ElideRight);
    m_memberView->hide();
    // The rows' area settles after the list's own resize.
    rowView()->viewport()->installEventFilter(this);

    connect(m_membersButton, &QPushButton::toggled, this, &RoomForm::toggleMembers);
    connect(m_leaveButton, &QPushButton::clicked, this, [this] {
        // Without a connection no leave request goes out, but the window still emits sigLeave and
        // closes.
        if (ServerConnection *connection = this->connection())
            connection->leaveRoom(m_room.toStdString());
        emit sigLeave(m_room);
        close();
    });
    // The button's count is refreshed on every insertion, removal and reset of the member model.
    connect(m_members, &QAbstractItemModel::rowsInserted, this, &RoomForm::showMemberCount);
    connect(m_members, &QAbstractItemModel::rowsRemoved, this, &RoomForm::showMemberCount);
    connect(m_members, &QAbstractItemModel::modelReset, this, &RoomForm::showMemberCount);
    showMemberCount();
}

QString RoomForm::historyKey(const QString &room)
{
    // A person's key starts "✔" only as "✔:" (an account) or "✔✔" (a
    // nickname that starts with the mark), so "✔#" and "✔*" are no one's.
    static const QString mark = QString::fromUtf8("✔");
    // For example, room team gives the mark followed by #team, and the window for everyone gives
    // the mark followed by *.
    return room.isEmpty() ? mark + "*" : mark + "#" + room;
}

HistoryRecord::Route RoomForm::route(QString *target) const
{
    *target = m_room;
    // target receives the room name, which is empty for everyone.
    return everyone() ? HistoryRecord::ToEveryone : HistoryRecord::ToRoom;
}

ServerConnection::Sent RoomForm::send(const QString &text, quint64 id)
{
    ServerConnection *connection = this->connection();
    // Without a connection the result is a default Sent: id 0 and outcome NotSent.
    if (connection == nullptr)
        return ServerConnection::Sent();
    if (everyone())
        return connection->sendToAll(text.toStdString(), id);
    return connection->sendToRoom(m_room.toStdString(), text.toStdString(), id);
}

qint64 RoomForm::requestBytes(const QString &text, quint64 id) const
{
    // An empty m_room makes groupRequestBytes measure a text to everyone, matching what send would
    // send.
    return connection()->groupRequestBytes(m_room.toStdString(), text.toStdString(), id);
}

bool RoomForm::eventFilter(QObject *watched, QEvent *event)
{
    // Acts only in a named room's window and only on the viewport's resize; every event still goes
    // on to chatForm's filter.
    if (m_memberView != nullptr && watched == rowView()->viewport() && event->type() == QEvent::Resize)
        placeMembers();
    return chatForm::eventFilter(watched, event);
}

void RoomForm::toggleMembers()
{
    m_memberView->setVisible(m_membersButton->isChecked());
    placeMembers();
    // Raised so the list paints above the rows it overlaps.
    m_memberView->raise();
}

void RoomForm::placeMembers()
{
    // Inside the frame and left of the scroll bar, which stays usable; rows
    // leave its width free while it is open.
    const QRect rows = rowView()->viewport()->geometry();
    // Never wider than the viewport, so a narrow window gives the list all of its width.
    const int width = std::min(kMemberListWidth, rows.width());
    // Right-aligned inside the viewport: for a viewport spanning x 0 to 399, a width of 150 puts
    // the list's left edge at x 250.
    m_memberView->setGeometry(rows.right() + 1 - width, rows.top(), width, rows.height());
    // Rows are as wide as the window from the list's left edge; they end
    // where the open list begins, so no text, mark or picture hides under it.
    const int taken = m_memberView->isVisible() ? rowView()->viewport()->mapTo(this, QPoint(0, 0)).x() + this->width()
                                                      - m_memberView->mapTo(this, QPoint(0, 0)).x()
                                                : 0;
    // taken is the viewport's left edge plus the window width minus the list's left edge, all in
    // this window's coordinates, and 0 while the list is hidden. narrowRows runs only when that
    // value changes, so repeated resizes at one width do nothing.
    if (taken != m_rowsNarrowedBy) {
        m_rowsNarrowedBy = taken;
        narrowRows(taken);
    }
}

void RoomForm::showMemberCount()
{
    // The label shows the member model's row count, so 3 members give the label with 3.
    m_membersButton->setText(QStringLiteral("成员 %1").arg(m_members->rowCount()));
}
