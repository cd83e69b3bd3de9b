/*
 * Shows the room list model in a list view with a name field, and keeps one top-level RoomForm per
 * room in m_windows, made on demand by windowFor. Member lists, joins and leaves from the server
 * go to the room's window, and its member count goes back to the model. Texts go to the window
 * and, when it is not in front, to the model's unread count and sigUnreadMessage. An event filter
 * on each window clears that count once the window is shown or activated. Every use of the
 * connection checks it for null.
 */
#include "roomsview.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include "chatattention.h"
#include "historystore.h"
#include "roomdelegate.h"
#include "roomform.h"
#include "roomlistmodel.h"
#include "roommembermodel.h"
#include "serverconnection.h"
#include "utf8.h"
#include "windowplacement.h"

namespace {
// Counted in UTF-8 bytes, not characters: 21 characters of three bytes each make 63 bytes and
// pass, while 22 make 66 and fail.
const int kMaxNameBytes = 64;
// Each rule picks a widget by the object name the constructor gives it, so renaming one of them
// drops its style.
const char *const kPageSheet = "QLineEdit#roomName{border: 1px solid rgb(208, 218, 226); padding: 3px;"
                               "background-color: white;}"
                               "QPushButton#enterRoom{border: 1px solid rgb(208, 218, 226); padding: 3px 10px;"
                               "background-color: white;}"
                               "QPushButton#enterRoom:hover{background-color: rgb(236, 245, 252);}"
                               "QLabel#roomHint{color: rgb(190, 40, 40);}"
                               "QListView#roomList{border: none;}"
                               "QListView#roomList::item:hover{background-color: rgb(236, 245, 252);}"
                               "QListView#roomList::item:selected{background-color: rgb(220, 235, 247);}";
} // namespace

RoomsView::RoomsView(ServerConnection *connection, QWidget *parent)
    : QWidget(parent)
    , m_connection(connection)
    , m_model(new RoomListModel(this))
    , m_list(new QListView(this))
    , m_name(new QLineEdit(this))
    , m_enter(new QPushButton("进入", this))
    , m_hint(new QLabel(this))
{
    setObjectName("roomsView");
    setStyleSheet(kPageSheet);
    m_name->setObjectName("roomName");
    m_name->setPlaceholderText("输入群名，进入或创建");
    m_enter->setObjectName("enterRoom");
    m_enter->setCursor(Qt::PointingHandCursor);
    m_hint->setObjectName("roomHint");
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->hide();
    m_list->setObjectName("roomList");
    m_list->setModel(m_model);
    m_list->setItemDelegate(new RoomDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *entry = new QHBoxLayout;
    entry->setContentsMargins(8, 8, 8, 4);
    entry->setSpacing(6);
    entry->addWidget(m_name, 1);
    entry->addWidget(m_enter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(entry);
    layout->addWidget(m_hint);
    layout->addWidget(m_list, 1);

    connect(m_enter, &QPushButton::clicked, this, &RoomsView::enterTyped);
    connect(m_name, &QLineEdit::returnPressed, this, &RoomsView::enterTyped);
    // The clicked row's name is opened as the model holds it; the first row holds the empty name,
    // which open takes as the window for everyone.
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex &index) { open(m_model->at(index.row()).room); });

    // Unread texts go out to the attention helper, and when the user picks its notice, the history
    // key comes back to openKey.
    auto *attention = new ChatAttention(this);
    connect(this, &RoomsView::sigUnreadMessage, attention, &ChatAttention::onUnreadMessage);
    connect(attention, &ChatAttention::sigOpenChat, this, &RoomsView::openKey);

    if (connection != nullptr) {
        connect(connection, &ServerConnection::sigRoomMembers, this, &RoomsView::onMembers);
        connect(connection, &ServerConnection::sigRoomJoin, this, &RoomsView::onJoin);
        connect(connection, &ServerConnection::sigRoomLeave, this, &RoomsView::onLeave);
        connect(connection, &ServerConnection::sigRoomMessage, this, &RoomsView::onRoomMessage);
        connect(connection, &ServerConnection::sigMessageToAll, this, &RoomsView::readToAll);
        connect(connection, &ServerConnection::sigRoomList, m_model, &RoomListModel::setList);
        connect(connection, &ServerConnection::sigRoomCounts, m_model, &RoomListModel::applyCounts);
        connect(connection, &ServerConnection::sigReconnected, this, &RoomsView::onReconnected);
    }
}

RoomsView::~RoomsView() = default;

bool RoomsView::validName(const QString &room)
{
    const QByteArray bytes = room.toUtf8();
    // Empty, too long or malformed UTF-8 is refused before the characters are checked one by one;
    // a tab or newline then fails as a control character.
    if (bytes.isEmpty() || bytes.size() > kMaxNameBytes || !Utf8::isValid(bytes.constData(), size_t(bytes.size())))
        return false;
    for (const QChar c : room) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Turning on is sent every time, even when already on, but off is sent only when watching was on;
// m_watching is also what onReconnected reads.
void RoomsView::setWatching(bool on)
{
    // Asked again each time the page is opened, so the list is whole whatever was missed.
    if (m_connection != nullptr && (on || m_watching))
        m_connection->watchRooms(on);
    m_watching = on;
}

void RoomsView::enterTyped()
{
    // Trimming first makes a name of spaces only empty, so it is refused.
    const QString room = m_name->text().trimmed();
    if (!validName(room)) {
        m_hint->setText("群名为1到64字节的文字，不含控制字符。");
        m_hint->show();
        return;
    }
    m_hint->hide();
    // The field is cleared only on success, so a refused name stays there to be corrected.
    m_name->clear();
    open(room);
}

RoomForm *RoomsView::window(const QString &room) const
{
    const auto found = m_windows.find(room);
    // Only looks up; unlike windowFor, it never makes a window.
    return found == m_windows.end() ? nullptr : found->second.get();
}

RoomForm *RoomsView::windowFor(const QString &room)
{
    if (RoomForm *known = window(room))
        return known;
    // The map owns the window, which has no parent and so is top-level; it gets the connection as
    // the QPointer holds it, which may be null.
    auto made = std::make_unique<RoomForm>(room, m_connection.data());
    RoomForm *form = made.get();
    // Lets eventFilter see this window's Show and WindowActivate events.
    form->installEventFilter(this);
    // A window made late still gets the current history store and the last theme; m_theme stays
    // empty until the first theme change.
    form->setHistory(m_history);
    if (!m_theme.isEmpty())
        form->onThemeColorChange(m_theme);
    connect(form, &RoomForm::sigLeave, this, &RoomsView::leave);
    m_windows.emplace(room, std::move(made));
    return form;
}

void RoomsView::open(const QString &room)
{
    const int row = m_model->rowOf(room);
    // A room missing from the model (row -1) counts as not joined, so it is entered.
    const bool joined = row >= 0 && m_model->at(row).joined;
    if (!joined && m_connection != nullptr) {
        m_connection->enterRoom(room.toStdString());
        // Shown as joined at once; the server's member list follows.
        m_model->setJoined(room, true);
    }
    WindowPlacement::bringToFront(windowFor(room));
}

void RoomsView::openKey(const QString &key)
{
    // The key of a notification is the room's history key.
    for (const auto &entry : m_windows) {
        // Only rooms with a window are searched, so a key without one does nothing.
        if (RoomForm::historyKey(entry.first) == key) {
            open(entry.first);
            return;
        }
    }
}

// Called from the window's sigLeave; the window stays in m_windows and open, and only its member
// list and the room's unread count are emptied.
void RoomsView::leave(const QString &room)
{
    m_model->setJoined(room, false);
    if (RoomForm *form = window(room))
        form->members()->setMembers({});
    m_model->clearUnread(room);
}

// A full member list means the server has the user in the room, so the room is marked joined and
// its window is made if needed before the list replaces the old one.
void RoomsView::onMembers(const RoomUsers &notice)
{
    m_model->setJoined(notice.room, true);
    windowFor(notice.room)->members()->setMembers(notice.users);
    showMemberCount(notice.room);
}

void RoomsView::onJoin(const RoomUsers &notice)
{
    // Joins and leaves for a room without a window are ignored, as there is no member list to
    // change.
    if (RoomForm *form = window(notice.room)) {
        form->members()->add(notice.users);
        showMemberCount(notice.room);
    }
}

void RoomsView::onLeave(const RoomUsers &notice)
{
    if (RoomForm *form = window(notice.room)) {
        form->members()->remove(notice.users);
        showMemberCount(notice.room);
    }
}

void RoomsView::showMemberCount(const QString &room)
{
    // The count shown in the list is read from the window's member list, so a leave that drops one
    // of three members shows 2.
    if (RoomForm *form = window(room))
        m_model->setMembers(room, form->members()->rowCount());
}

void RoomsView::onRoomMessage(const QString &room, const WS_MESSAGE &msg)
{
    // A room left a moment ago may still send a text or two: not for us any more.
    const int row = m_model->rowOf(room);
    // Also drops texts for rooms not in the model at all (row -1).
    if (row < 0 || !m_model->at(row).joined)
        return;
    received(windowFor(room), msg);
}

void RoomsView::readToAll(WS_MESSAGE msg)
{
    received(windowFor(QString()), msg);
}

void RoomsView::received(RoomForm *window, const WS_MESSAGE &msg)
{
    // An account's owner is marked, as in the member list.
    window->receivedFrom(msg.verified ? msg.form + QString::fromUtf8(" ✔") : msg.form, msg.message);
    // An empty text adds no row, so there is nothing to read.
    if (msg.message.isEmpty() || (window->isVisible() && window->isActiveWindow()))
        return;
    // Only texts the user is not looking at are counted: a hidden window, or a shown one that is
    // not active, adds one to the room's unread count.
    m_model->addUnread(window->room());
    // Everyone's window has an empty room name, so the fixed name is the title; the notice text is
    // the sender without the mark, a full-width colon, then the text.
    const QString title = window->everyone() ? RoomListModel::kEveryoneName : window->room();
    emit sigUnreadMessage(window, RoomForm::historyKey(window->room()), title, msg.form + "：" + msg.message);
}

void RoomsView::onReconnected()
{
    // A new connection is in no room and watches nothing: the rooms the user
    // was in are entered again, and a shown page asks again.
    for (int row = 1; row < m_model->rowCount(); ++row) {
        // Row 0 is the entry for everyone, which is never entered, so the loop starts at 1; each
        // room still marked joined is entered again.
        if (m_model->at(row).joined && m_connection != nullptr)
            m_connection->enterRoom(m_model->at(row).room.toStdString());
    }
    if (m_watching && m_connection != nullptr)
        m_connection->watchRooms(true);
}

bool RoomsView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) {
        // Only room windows are watched.
        auto *form = static_cast<RoomForm *>(watched);
        const int row = m_model->rowOf(form->room());
        // The model's count and the history's read mark are cleared only when something was
        // unread, so activating a read window does no work.
        if (row >= 0 && m_model->at(row).unread > 0) {
            m_model->clearUnread(form->room());
            if (m_history != nullptr)
                m_history->markRead(RoomForm::historyKey(form->room()));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RoomsView::setHistory(HistoryStore *store)
{
    m_history = store;
    // Windows made before the store was set get it here; later ones get it in windowFor.
    for (const auto &entry : m_windows)
        entry.second->setHistory(store);
}

void RoomsView::closeWindows()
{
    // Closed windows stay in m_windows, so open reuses them.
    for (const auto &entry : m_windows) {
        if (entry.second->isVisible())
            entry.second->close();
    }
}

void RoomsView::onThemeColorChange(const QString &colorStr)
{
    // Kept so that windowFor gives it to windows made later.
    m_theme = colorStr;
    for (const auto &entry : m_windows)
        entry.second->onThemeColorChange(colorStr);
}
