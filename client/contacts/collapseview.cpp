#include "collapseview.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "chatattention.h"
#include "chatform.h"
#include "collapseviewitem.h"
#include "historystore.h"
#include "framelessdrag.h"
#include "ui_collapseview.h"
#include "windowplacement.h"

CollapseView::CollapseView(int fd, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::CollapseView)
    , m_fd(fd)
{
    ui->setupUi(this);

    auto *online = new CollapseViewItem("在线", this);
    ui->widget->layout()->addWidget(online);
    m_groups.append(online);
    connect(online, &CollapseViewItem::sigTalkWindow, this, &CollapseView::onTalkWindowItemClicked);

    auto *attention = new ChatAttention(this);
    connect(this, &CollapseView::sigUnreadMessage, attention, &ChatAttention::onUnreadMessage);
    connect(attention, &ChatAttention::sigOpenChat, this, &CollapseView::onTalkWindowItemClicked);
}

CollapseView::~CollapseView()
{
    qDeleteAll(m_groups);
    m_groups.clear();
    m_users.clear();
    delete ui;
}

void CollapseView::addCollapse(int fd, QString uuid, QString nickname)
{
    LitterIem *entry = nullptr;
    for (CollapseViewItem *group : qAsConst(m_groups))
        entry = group->addItem(uuid, nickname);

    auto found = m_users.find(uuid);
    if (found == m_users.end()) {
        found = m_users.insert(uuid, clientItem{fd, uuid, nickname, entry, nullptr});
        restoreUnread(*found);
    } else {
        if (found->entry != nullptr)
            countListed(found->nickname, -1);
        // A user seen before keeps the record, and with it the chat window and
        // the messages not read in it.
        found->fd = fd;
        found->entry = entry;
        found->nickname = nickname;
        found->uuid = uuid;
        // The title names the peer: it follows a rename.
        if (found->chatWindow != nullptr)
            found->chatWindow->setPeerNickname(nickname);
    }
    countListed(nickname, 1);
    rebind(*found);
    // A user seen before keeps the messages not read in their window.
    showUnread(*found);
}

void CollapseView::setHistory(HistoryStore *store)
{
    m_history = store;
    m_keptUnread = store != nullptr ? store->unreadCounts() : QHash<QString, int>();
}

void CollapseView::restoreUnread(const clientItem &record)
{
    const int kept = m_keptUnread.take(record.nickname);
    if (kept > 0)
        m_unread[record.uuid] += kept;
}

void CollapseView::countListed(const QString &nickname, int delta)
{
    int &n = m_listed[nickname];
    n += delta;
    if (n <= 0)
        m_listed.remove(nickname);
}

void CollapseView::rebind(clientItem &record)
{
    // Back under the same identifier: the window is its own again.
    const auto earlier = m_earlier.constFind(record.nickname, record.uuid);
    if (earlier != m_earlier.constEnd()) {
        giveBack(record.uuid);
        m_earlier.erase(earlier);
        return;
    }
    const QList<QString> candidates = m_earlier.values(record.nickname);
    if (candidates.size() != 1)
        return;
    const QString &owner = candidates.first();
    if (m_listed.value(record.nickname) > 1) {
        // A second user with that name: the nickname no longer tells who it was.
        giveBack(owner);
        return;
    }
    if (record.chatWindow != nullptr || m_lent.contains(owner))
        return;
    record.chatWindow = m_users.value(owner).chatWindow;
    record.chatWindow->setPeerUuid(record.uuid);
    m_lent.insert(owner, record.uuid);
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
    borrower->chatWindow = nullptr;
    owner->chatWindow->setPeerUuid(earlierUuid);
}

void CollapseView::connectionLost()
{
    // Lent windows now belong to the users they were lent to.
    for (auto lent = m_lent.cbegin(); lent != m_lent.cend(); ++lent)
        m_users[lent.key()].chatWindow = nullptr;
    m_lent.clear();
    m_earlier.clear();
    m_listed.clear();
    for (auto record = m_users.begin(); record != m_users.end(); ++record) {
        if (record->entry != nullptr) {
            for (CollapseViewItem *group : qAsConst(m_groups))
                group->delItem(record->uuid);
            record->entry = nullptr;
        }
        if (record->chatWindow != nullptr)
            m_earlier.insert(record->nickname, record->uuid);
    }
}

void CollapseView::delCollapse(int, QString uuid, QString)
{
    for (CollapseViewItem *group : qAsConst(m_groups))
        group->delItem(uuid);
    auto found = m_users.find(uuid);
    if (found != m_users.end() && found->entry != nullptr) {
        countListed(found->nickname, -1);
        found->entry = nullptr;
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
        addCollapse(msg.ffd, msg.fuuid, msg.form);
        found = m_users.find(msg.fuuid);
    }
    if (found->chatWindow == nullptr) {
        // The message waits in a hidden window until the user opens it.
        createChatWindow(&*found)->hide();
    }
    chatForm *window = found->chatWindow;
    window->ReceivedMessage(msg.message);
    // An empty text adds no row, so there is nothing to read.
    if (msg.message.isEmpty() || (window->isVisible() && window->isActiveWindow()))
        return;
    ++m_unread[found->uuid];
    showUnread(*found);
    emit sigUnreadMessage(window, found->uuid, found->nickname, msg.message);
}

void CollapseView::showUnread(const clientItem &record)
{
    const int count = m_unread.value(record.uuid);
    for (CollapseViewItem *group : qAsConst(m_groups))
        group->setUnread(record.uuid, count);
    if (record.chatWindow != nullptr) {
        // The title the taskbar shows; the title bar's label keeps the bare
        // nickname. A doubled "[*]" shows as itself, not as the toolkit's
        // modified-document mark.
        QString title = record.nickname;
        title.replace("[*]", "[*][*]");
        if (count > 0)
            title = QString("%1 (%2)").arg(title, QString::number(count));
        record.chatWindow->setWindowTitle(title);
    }
}

void CollapseView::setFilter(QString text)
{
    for (CollapseViewItem *group : qAsConst(m_groups))
        group->setFilter(text);
}

bool CollapseView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) {
        // Only chat windows are watched.
        auto *window = static_cast<chatForm *>(watched);
        auto found = m_users.find(window->peerUuid());
        if (found != m_users.end() && m_unread.remove(found->uuid) > 0) {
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
    for (const clientItem &record : qAsConst(m_users)) {
        if (record.chatWindow != nullptr)
            record.chatWindow->onThemeColorChange(colorStr);
    }
}

const clientItem *CollapseView::user(const QString &uuid) const
{
    auto found = m_users.constFind(uuid);
    return found == m_users.constEnd() ? nullptr : &*found;
}

void CollapseView::onTalkWindowItemClicked(QString uuid)
{
    auto found = m_users.find(uuid);
    if (found == m_users.end())
        return;
    if (found->chatWindow == nullptr)
        createChatWindow(&*found);
    chatForm *window = found->chatWindow;
    place(window);
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    // An open window may sit behind others: bring it to the user.
    window->raise();
    window->activateWindow();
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
    const QRect home = this->window()->frameGeometry();
    QScreen *screen = QGuiApplication::screenAt(home.center());
    if (screen == nullptr)
        screen = this->screen();
    window->move(WindowPlacement::cascade(home, window->size(), screen->availableGeometry(), m_placed.size()));
    m_placed.insert(window);
}

void CollapseView::closeChatWindows()
{
    for (const clientItem &record : qAsConst(m_users)) {
        if (record.chatWindow != nullptr && record.chatWindow->isVisible())
            record.chatWindow->close();
    }
}

chatForm *CollapseView::createChatWindow(clientItem *record)
{
    // Parentless and never deleted: closing it only hides it.
    record->chatWindow = new chatForm(record->nickname, record->uuid, nullptr);
    record->chatWindow->installEventFilter(this);
    record->chatWindow->setHistory(m_history);
    showUnread(*record);
    return record->chatWindow;
}
