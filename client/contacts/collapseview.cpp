#include "collapseview.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "chatattention.h"
#include "chatform.h"
#include "chatrowmodel.h"
#include "collapseviewitem.h"
#include "config.h"
#include "historystore.h"
#include "serverconnection.h"
#include "framelessdrag.h"
#include "ui_collapseview.h"
#include "windowplacement.h"

CollapseView::CollapseView(ServerConnection *connection, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::CollapseView)
    , m_connection(connection)
{
    ui->setupUi(this);

    auto *online = new CollapseViewItem("在线", this);
    ui->widget->layout()->addWidget(online);
    m_groups.append(online);
    connect(online, &CollapseViewItem::sigTalkWindow, this, &CollapseView::onTalkWindowItemClicked);

    // Below the online users; shown once a window holds messages, so a
    // fresh list looks as it always did.
    m_recent = new CollapseViewItem("最近", this);
    ui->widget->layout()->addWidget(m_recent);
    m_recent->hide();
    connect(m_recent, &CollapseViewItem::sigTalkWindow, this, &CollapseView::onTalkWindowItemClicked);

    m_attention = new ChatAttention(this);
    connect(this, &CollapseView::sigUnreadMessage, m_attention, &ChatAttention::onUnreadMessage);
    connect(m_attention, &ChatAttention::sigOpenChat, this, &CollapseView::onTalkWindowItemClicked);
}

CollapseView::~CollapseView()
{
    qDeleteAll(m_groups);
    m_groups.clear();
    delete m_recent;
    m_users.clear();
    delete ui;
}

void CollapseView::addCollapse(int fd, QString uuid, QString nickname, bool verified)
{
    for (CollapseViewItem *group : qAsConst(m_groups))
        group->addItem(uuid, nickname, verified);

    auto found = m_users.find(uuid);
    if (found == m_users.end()) {
        found = m_users.insert(uuid, Contact{clientItem{fd, uuid, nickname, verified}, true, nullptr});
        restoreUnread(*found);
    } else {
        if (found->listed)
            countListed(identity(found->user), -1);
        // A user seen before keeps the record, and with it the chat window and
        // the messages not read in it.
        found->user = clientItem{fd, uuid, nickname, verified};
        found->listed = true;
        // The title names the peer: it follows a rename.
        if (found->window != nullptr) {
            found->window->setPeerVerified(verified);
            found->window->setPeerNickname(nickname);
        }
        if (m_recent->contains(uuid))
            m_recent->addItem(uuid, nickname, verified);
    }
    countListed(identity(found->user), 1);
    rebind(*found);
    // A user seen before keeps the messages not read in their window.
    showUnread(*found);
}

void CollapseView::setHistory(HistoryStore *store)
{
    m_history = store;
    m_keptUnread = store != nullptr ? store->unreadCounts() : QHash<QString, int>();
}

void CollapseView::restoreUnread(const Contact &record)
{
    const int kept = m_keptUnread.take(identity(record.user));
    if (kept > 0)
        m_unread[record.user.uuid] += kept;
}

QString CollapseView::identity(const clientItem &user)
{
    // An account and an unverified namesake are two people: their windows
    // and histories never pass from one to the other.
    return chatForm::historyKey(user.nickname, user.verified);
}

void CollapseView::countListed(const QString &nickname, int delta)
{
    int &n = m_listed[nickname];
    n += delta;
    if (n <= 0)
        m_listed.remove(nickname);
}

void CollapseView::rebind(Contact &record)
{
    // Back under the same identifier: the window is its own again.
    const QString who = identity(record.user);
    const auto earlier = m_earlier.constFind(who, record.user.uuid);
    if (earlier != m_earlier.constEnd()) {
        giveBack(record.user.uuid);
        m_earlier.erase(earlier);
        return;
    }
    const QList<QString> candidates = m_earlier.values(who);
    if (candidates.size() != 1)
        return;
    const QString &owner = candidates.first();
    if (m_listed.value(who) > 1) {
        // A second user with that name: the nickname no longer tells who it was.
        giveBack(owner);
        return;
    }
    if (record.window != nullptr || m_lent.contains(owner))
        return;
    record.window = m_users.value(owner).window;
    record.window->setPeerUuid(record.user.uuid);
    m_lent.insert(owner, record.user.uuid);
}

void CollapseView::giveBack(const QString &earlierUuid)
{
    const auto lent = m_lent.find(earlierUuid);
    if (lent == m_lent.end())
        return;
    auto borrower = m_users.find(lent.value());
    m_lent.erase(lent);
    const auto owner = m_users.constFind(earlierUuid);
    if (borrower == m_users.end() || owner == m_users.constEnd())
        return;
    borrower->window = nullptr;
    owner->window->setPeerUuid(earlierUuid);
}

void CollapseView::connectionLost()
{
    // Lent windows now belong to the users they were lent to.
    for (auto lent = m_lent.cbegin(); lent != m_lent.cend(); ++lent)
        m_users[lent.key()].window = nullptr;
    m_lent.clear();
    m_earlier.clear();
    m_listed.clear();
    for (auto record = m_users.begin(); record != m_users.end(); ++record) {
        if (record->listed) {
            for (CollapseViewItem *group : qAsConst(m_groups))
                group->delItem(record->user.uuid);
            record->listed = false;
        }
        if (record->window != nullptr)
            m_earlier.insert(identity(record->user), record->user.uuid);
    }
}

void CollapseView::delCollapse(int, QString uuid, QString)
{
    for (CollapseViewItem *group : qAsConst(m_groups))
        group->delItem(uuid);
    auto found = m_users.find(uuid);
    if (found != m_users.end() && found->listed) {
        countListed(identity(found->user), -1);
        found->listed = false;
    }
}

void CollapseView::readMessage(WS_MESSAGE msg)
{
    auto found = m_users.find(msg.fuuid);
    if (found == m_users.end()) {
        // A sender not listed yet (a message can overtake the user list):
        // list them from the message itself, so nothing is dropped.
        if (msg.fuuid.isEmpty())
            return;
        addCollapse(msg.ffd, msg.fuuid, msg.form, msg.verified);
        found = m_users.find(msg.fuuid);
    }
    if (found->window == nullptr) {
        // The message waits in a hidden window until the user opens it.
        createChatWindow(&*found)->hide();
    }
    chatForm *window = found->window;
    window->ReceivedMessage(msg.message, msg.sentAt);
    // An empty text adds no row, so there is nothing to read.
    if (msg.message.isEmpty())
        return;
    addRecent(*found);
    if (window->isVisible() && window->isActiveWindow())
        return;
    ++m_unread[found->user.uuid];
    showUnread(*found);
    emit sigUnreadMessage(window, found->user.uuid, found->user.nickname, msg.message);
}

void CollapseView::showUnread(const Contact &record)
{
    const int count = m_unread.value(record.user.uuid);
    for (CollapseViewItem *group : qAsConst(m_groups))
        group->setUnread(record.user.uuid, count);
    m_recent->setUnread(record.user.uuid, count);
    if (record.window != nullptr) {
        // The title the taskbar shows; the title bar's label keeps the bare
        // nickname. A doubled "[*]" shows as itself, not as the toolkit's
        // modified-document mark.
        QString title = record.user.nickname;
        title.replace("[*]", "[*][*]");
        if (count > 0)
            title = QString("%1 (%2)").arg(title, QString::number(count));
        record.window->setWindowTitle(title);
    }
}

void CollapseView::setFilter(QString text)
{
    for (CollapseViewItem *group : qAsConst(m_groups))
        group->setFilter(text);
    m_recent->setFilter(text);
}

void CollapseView::openFirstMatch()
{
    QList<CollapseViewItem *> groups = m_groups;
    groups.append(m_recent);
    for (CollapseViewItem *group : qAsConst(groups)) {
        const QString uuid = group->firstShown();
        if (!uuid.isEmpty()) {
            onTalkWindowItemClicked(uuid);
            return;
        }
    }
}

void CollapseView::addRecent(const Contact &record)
{
    const QString &uuid = record.user.uuid;
    if (m_recent->contains(uuid))
        return;
    // The user's own picture, while they are listed.
    int picture = 0;
    for (CollapseViewItem *group : qAsConst(m_groups))
        picture = qMax(picture, group->picture(uuid));
    m_recent->addItemWithPicture(uuid, record.user.nickname, picture, record.user.verified);
    m_recent->setUnread(uuid, m_unread.value(uuid));
    m_recent->show();
}

bool CollapseView::eventFilter(QObject *watched, QEvent *event)
{
    // Only chat windows are watched.
    if (event->type() == QEvent::Hide) {
        auto *window = static_cast<chatForm *>(watched);
        Singleton<Config>::getInstance()->keepWindowGeometry(Config::chatKey(window->peerNickname()),
                                                             window->saveGeometry());
        // A conversation held there stays reachable once it is closed.
        auto found = m_users.constFind(window->peerUuid());
        if (found != m_users.constEnd() && window->rows()->rowCount() > 0)
            addRecent(*found);
    }
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) {
        auto *window = static_cast<chatForm *>(watched);
        auto found = m_users.find(window->peerUuid());
        if (found != m_users.end() && m_unread.remove(found->user.uuid) > 0) {
            showUnread(*found);
            if (m_history != nullptr)
                m_history->markRead(window->peerNickname());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CollapseView::onThemeColorChange(QString colorStr)
{
    for (CollapseViewItem *group : qAsConst(m_groups))
        group->setThemeColor(colorStr);
    m_recent->setThemeColor(colorStr);
    for (const Contact &record : qAsConst(m_users)) {
        if (record.window != nullptr)
            record.window->onThemeColorChange(colorStr);
    }
}

const Contact *CollapseView::user(const QString &uuid) const
{
    auto found = m_users.constFind(uuid);
    return found == m_users.constEnd() ? nullptr : &*found;
}

void CollapseView::onTalkWindowItemClicked(QString uuid)
{
    auto found = m_users.find(uuid);
    if (found == m_users.end())
        return;
    if (found->window == nullptr)
        createChatWindow(&*found);
    chatForm *window = found->window;
    place(window);
    WindowPlacement::bringToFront(window);
}

void CollapseView::place(chatForm *window)
{
    if (window->isVisible())
        return;
    if (m_placed.contains(window)) {
        QScreen *screen = QGuiApplication::screenAt(window->geometry().center());
        if (screen == nullptr)
            screen = window->screen();
        window->move(FramelessDrag::keepTitleOnScreen(window->pos(), window->size(), screen->availableGeometry()));
        return;
    }
    // Where this peer's window was in an earlier run.
    if (window->restoreGeometry(Singleton<Config>::getInstance()->windowGeometry(Config::chatKey(window->peerNickname())))) {
        m_placed.insert(window);
        return;
    }
    const QRect home = this->window()->frameGeometry();
    QScreen *screen = QGuiApplication::screenAt(home.center());
    if (screen == nullptr)
        screen = this->screen();
    window->move(WindowPlacement::cascade(home, window->size(), screen->availableGeometry(), m_placed.size()));
    m_placed.insert(window);
}

void CollapseView::setTray(SystemTray *tray)
{
    m_attention->setTray(tray);
}

void CollapseView::closeChatWindows()
{
    for (const Contact &record : qAsConst(m_users)) {
        if (record.window != nullptr && record.window->isVisible())
            record.window->close();
    }
}

chatForm *CollapseView::createChatWindow(Contact *record)
{
    // Parentless and never deleted: closing it only hides it.
    record->window = new chatForm(record->user.nickname, record->user.uuid, nullptr);
    record->window->setPeerVerified(record->user.verified);
    record->window->setConnection(m_connection);
    // Only the main form ends the program: it may wait in the tray while
    // the last chat window closes.
    record->window->setAttribute(Qt::WA_QuitOnClose, false);
    record->window->installEventFilter(this);
    record->window->setHistory(m_history);
    showUnread(*record);
    return record->window;
}
