#include "chatform.h"
#include "ui_chatform.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QMenu>
#include <QBoxLayout>
#include <QResizeEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QMovie>
#include <QSignalBlocker>

#include "chathistory.h"
#include "sendqueue.h"
#include "edgegrip.h"
#include "historyrows.h"
#include "timerows.h"
#include "clientlog.h"
#include "config.h"
#include "chatrowdelegate.h"
#include "chatrowmodel.h"
#include "chatrowview.h"
#include "chatscrollbar.h"
#include "bubbletextview.h"
#include "sharedlook.h"

namespace {
// Room between the new-messages button and the list's bottom edge.
const int kNewRowsButtonGap = 10;
// The form's window is this much larger than its content, as designed.
const QSize kContentMargin(5, 3);
const char *const kNewRowsButtonSheet = "QPushButton#newRowsButton{"
                                        "background-color: rgb(255, 255, 255);"
                                        "color: rgb(22, 154, 218);"
                                        "border: 1px solid rgb(208, 218, 226);"
                                        "border-radius: 12px;"
                                        "padding: 3px 14px;"
                                        "min-height: 16px;"
                                        "}"
                                        "QPushButton#newRowsButton:hover{"
                                        "background-color: rgb(236, 245, 252);"
                                        "}";
} // namespace

chatForm::chatForm(QString nickname, QString uuid, QWidget *parent)
    : MoveableFramelessDialgo(parent),
      ui(new Ui::chatForm),
      m_peerUuid(uuid),
      m_rows(new ChatRowModel(this)),
      m_spinner(new QMovie(":/sys/img/loading4.gif", QByteArray(), this)),
      m_history(new ChatHistory(nullptr, nickname, this))
{
    ui->setupUi(this);
    // Resizable from the edges and corners, never below the designed size.
    setMinimumSize(size());
    ui->listWidget->setProperty("designedMinimum", ui->listWidget->minimumHeight());
    EdgeGrip::surround(this);
    QPushButton *minimise = SharedLook::addMinimiseButton(ui->char_main_form, "chat_main_top", ui->horizontalLayout_2,
                                                          ui->pushButton_close, "最小化");
    connect(minimise, &QPushButton::clicked, this, &QWidget::showMinimized);
    m_delegate = new ChatRowDelegate(m_rows, this, ui->listWidget->parentWidget(), m_spinner, this);
    ui->listWidget->setItemDelegate(m_delegate);
    ui->listWidget->setModel(m_rows);
    // By pixel, not by row: a message taller than the list is read like a
    // document, a few lines per wheel notch or arrow key.
    ui->listWidget->setVerticalScrollBar(new ChatScrollBar(ui->listWidget));
    ui->listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui->listWidget->verticalScrollBar()->setSingleStep(m_delegate->lineStep());
    // A click on a tall row must not jump to its top or bottom.
    ui->listWidget->setAutoScroll(false);
    connect(ui->listWidget->verticalScrollBar(), &QScrollBar::valueChanged, this, &chatForm::refreshMarks);
    // Rows the list held back during a flood are followed once laid out.
    connect(ui->listWidget, &ChatRowView::heldRowsReleased, this, [this] {
        if (m_following)
            queueScrollToBottom();
    });
    // Selecting part of a message and following its links happen in place.
    m_rowText = new BubbleTextView(ui->listWidget->viewport());
    m_rowText->installEventFilter(this);
    ui->listWidget->viewport()->installEventFilter(this);
    connect(ui->listWidget->verticalScrollBar(), &QScrollBar::valueChanged, this, &chatForm::closeRowText);
    connect(m_rows, &QAbstractItemModel::rowsAboutToBeRemoved, this, &chatForm::closeRowText);
    connect(m_rows, &QAbstractItemModel::modelAboutToBeReset, this, &chatForm::closeRowText);
    connect(m_rows, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first) {
        if (first <= m_rowText->row())
            closeRowText();
    });
    connect(m_spinner, &QMovie::frameChanged, this, &chatForm::animatePendingRows);
    connect(m_delegate, &ChatRowDelegate::sigResend, this, &chatForm::resend);
    // Once per turn, however many rows changed size (painting asks).
    connect(m_delegate, &ChatRowDelegate::sigSizesChanged, this, [this] {
        if (m_relayoutQueued)
            return;
        m_relayoutQueued = true;
        QMetaObject::invokeMethod(this, &chatForm::relayOutInPlace, Qt::QueuedConnection);
    });
    // A nickname comes from the network: never markup.
    ui->label_title->setTextFormat(Qt::PlainText);
    ui->label_verified->hide();
    setPeerNickname(nickname);
    connect(ui->pushButton_close, &QPushButton::clicked, this, &chatForm::doClose);
    connect(ui->listWidget->verticalScrollBar(), &QScrollBar::valueChanged, this, &chatForm::onListScrolled);
    ui->textEdit->installEventFilter(this);
    // Enter in the input box sends; elsewhere it does not press 发送.
    ui->pushButton->setAutoDefault(false);

    m_rowMenu = new QMenu(this);
    m_rowMenu->setObjectName("rowMenu");
    connect(m_rowMenu->addAction("复制"), &QAction::triggered, this, [this] { copyRow(m_menuRow); });
    ui->listWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->listWidget, &QWidget::customContextMenuRequested, this, &chatForm::showRowMenu);
    ui->listWidget->installEventFilter(this);

    // Floats over the list's bottom edge, outside every layout, so the form
    // at rest looks as it always did.
    m_newRowsButton = new QPushButton("有新消息", ui->listWidget);
    m_newRowsButton->setObjectName("newRowsButton");
    m_newRowsButton->setFocusPolicy(Qt::NoFocus);
    m_newRowsButton->setCursor(Qt::PointingHandCursor);
    m_newRowsButton->setStyleSheet(kNewRowsButtonSheet);
    m_newRowsButton->hide();
    // Says why a text was not sent, in the tool strip above the input.
    m_sizeNote = new QLabel(ui->chat_tools);
    m_sizeNote->setObjectName("sizeNote");
    m_sizeNote->setTextFormat(Qt::PlainText);
    // Its own light ground, so it reads on every theme colour.
    m_sizeNote->setStyleSheet("QLabel#sizeNote{color: rgb(200, 40, 40); background-color: rgb(255, 255, 255);"
                              "border-radius: 3px; padding: 0px 6px; margin-left: 6px;}");
    m_sizeNote->hide();
    ui->horizontalLayout->addWidget(m_sizeNote, 1);
    connect(ui->textEdit, &QTextEdit::textChanged, m_sizeNote, &QWidget::hide);
    connect(m_newRowsButton, &QPushButton::clicked, this, &chatForm::followNewRows);
    connect(ui->listWidget->verticalScrollBar(), &QScrollBar::valueChanged, this, &chatForm::onScrolled);
    Singleton<Config>::getInstance()->applyTheme(this);
}

chatForm::~chatForm()
{
    delete ui;
}

void chatForm::setConnection(ServerConnection *connection)
{
    if (m_connection != nullptr)
        disconnect(m_connection, nullptr, this, nullptr);
    m_connection = connection;
    if (connection != nullptr)
        connect(connection, &ServerConnection::sigSettled, this, &chatForm::onSettled);
}

void chatForm::setPeerUuid(const QString &uuid)
{
    m_peerUuid = uuid;
}

void chatForm::setPeerNickname(const QString &nickname)
{
    ui->label_title->setText(nickname);
    m_history->setPeer(historyKey(nickname, m_peerVerified));
}

void chatForm::setPeerVerified(bool verified)
{
    m_peerVerified = verified;
    ui->label_verified->setVisible(verified);
    m_history->setPeer(historyKey(peerNickname(), verified));
}

QString chatForm::historyKey(const QString &nickname, bool verified)
{
    // Accounts start "✔:"; an unverified nickname that starts with "✔" gets a
    // second one, so the two kinds of key never meet.
    static const QString mark = QString::fromUtf8("✔");
    if (verified)
        return mark + ":" + nickname;
    return nickname.startsWith(mark) ? mark + nickname : nickname;
}

QString chatForm::peerNickname() const
{
    return ui->label_title->text();
}

void chatForm::keepHistoryAs(const QString &key)
{
    m_history->setPeer(key);
}

void chatForm::addTitleButton(QPushButton *button)
{
    auto *bar = static_cast<QBoxLayout *>(ui->chat_main_top->layout());
    bar->insertWidget(bar->indexOf(ui->pushButton_close), button);
}

QListView *chatForm::rowView() const
{
    return ui->listWidget;
}

void chatForm::narrowRows(int pixels)
{
    m_delegate->setWidthTaken(pixels);
    ui->listWidget->doItemsLayout();
    if (m_following)
        queueScrollToBottom();
}

void chatForm::setHistory(HistoryStore *store)
{
    if (SendQueue *old = m_history->queue())
        disconnect(old, nullptr, this, nullptr);
    m_history->setStore(store);
    if (SendQueue *queue = m_history->queue())
        connect(queue, &SendQueue::sigLeft, this, &chatForm::onLeftQueue);
    if (loadOlderRows() > 0)
        makeLastRowCurrent();
}

void chatForm::onListScrolled(int value)
{
    QScrollBar *bar = ui->listWidget->verticalScrollBar();
    // Only the user's own scrolling to the top, not a hidden list laying out.
    if (value == bar->minimum() && ui->listWidget->isVisible() && !m_history->reachedStart())
        loadOlderRows();
}

int chatForm::loadOlderRows()
{
    if (m_loadingOlder)
        return 0;
    m_loadingOlder = true;
    std::vector<ChatRow> older = HistoryRows::rowsFor(m_history->older());
    const int added = int(older.size());
    int dropped = 0;
    if (added > 0) {
        // Close enough to the older rows, the first message needs no time row of its own.
        dropped = m_rows->rowCount() > 1 && m_rows->at(0).kind == ChatRow::Time
                && !TimeRows::due(older.back().stamp, m_rows->at(1).stamp.toLongLong())
            ? 1
            : 0;
        QListView *view = ui->listWidget;
        QScrollBar *bar = view->verticalScrollBar();
        const int before = bar->value();
        const int droppedHeight = dropped > 0 ? m_delegate->measure(0).height() : 0;
        m_rows->prepend(std::move(older), dropped);
        int addedHeight = 0;
        for (int row = 0; row < added; ++row)
            addedHeight += m_delegate->measure(row).height();
        // The rows the user was looking at stay where they were.
        view->doItemsLayout();
        if (view->verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
            bar->setValue(before + addedHeight - droppedHeight);
        else
            bar->setValue(before + added - dropped);
    }
    m_loadingOlder = false;
    return added - dropped;
}

QWidget *chatForm::getDragnWidget()
{
    return ui->char_main_form;
}

bool chatForm::event(QEvent *e)
{
    // The form has no layout: its content follows the window's size.
    if (e->type() == QEvent::Resize) {
        // Height beyond the designed one goes to the rows, not the input box.
        const int designed = ui->listWidget->property("designedMinimum").toInt();
        ui->listWidget->setMinimumHeight(designed + qMax(0, height() - minimumHeight()));
        ui->char_main_form->resize(size() - kContentMargin);
        // Also when the size came before the window was shown.
        ui->centralwidget->layout()->activate();
    }
    // A double click on the title strip maximises the window, or restores it.
    if (e->type() == QEvent::MouseButtonDblClick) {
        auto *click = static_cast<QMouseEvent *>(e);
        const QRect strip(ui->chat_main_top->mapTo(this, QPoint(0, 0)), ui->chat_main_top->size());
        if (click->button() == Qt::LeftButton && strip.contains(click->pos())) {
            if (isMaximized())
                showNormal();
            else
                showMaximized();
            return true;
        }
    }
    // Opened or brought to the front: ready to type.
    if (e->type() == QEvent::Show || e->type() == QEvent::WindowActivate)
        ui->textEdit->setFocus(Qt::ActiveWindowFocusReason);
    // Rows that came while hidden: a following view opens on the newest.
    if (e->type() == QEvent::Show && m_following)
        queueScrollToBottom();
    return MoveableFramelessDialgo::event(e);
}

bool chatForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->listWidget->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            if (textMouse(static_cast<QMouseEvent *>(event)))
                return true;
            break;
        default:
            break;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == ui->textEdit && inputKey(key))
            return true;
        if (watched == m_rowText && key->matches(QKeySequence::Copy) && !m_rowText->textCursor().hasSelection()) {
            copyRow(m_rowText->row());
            return true;
        }
        if (watched == m_rowText && key->key() == Qt::Key_Escape) {
            closeRowText();
            ui->listWidget->setFocus();
            return true;
        }
        if (watched == ui->listWidget && key->matches(QKeySequence::Copy)) {
            copyRow(ui->listWidget->currentIndex().row());
            return true;
        }
        if (watched == ui->listWidget && scrollKey(key))
            return true;
    }
    if (watched == ui->listWidget && event->type() == QEvent::Resize) {
        placeNewRowsButton();
        // Rows are as wide as the window: they wrap anew at its new width.
        auto *resize = static_cast<QResizeEvent *>(event);
        if (resize->oldSize().width() >= 0 && resize->size().width() != resize->oldSize().width()) {
            ui->listWidget->doItemsLayout();
            if (m_following)
                queueScrollToBottom();
        }
    }
    return MoveableFramelessDialgo::eventFilter(watched, event);
}

bool chatForm::inputKey(QKeyEvent *key)
{
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
    if (held == Qt::ShiftModifier) {
        ui->textEdit->textCursor().insertText("\n");
        ui->textEdit->ensureCursorVisible();
        return true;
    }
    if (held == Qt::NoModifier || held == Qt::ControlModifier) {
        on_pushButton_clicked();
        return true;
    }
    return false;
}

bool chatForm::scrollKey(QKeyEvent *key)
{
    const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
    if (held != Qt::NoModifier && held != Qt::ControlModifier)
        return false;
    QAbstractSlider::SliderAction action;
    switch (key->key()) {
    case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
    case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
    case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
    default:
        return false;
    }
    ui->listWidget->verticalScrollBar()->triggerAction(action);
    return true;
}

void chatForm::refreshMarks(int value)
{
    // The mark of a row cut by the list's edge sits beside its last line in
    // view, so it moves as the list scrolls: where a row is cut now or was
    // before this step, the strip its mark sits in is drawn anew rather than
    // scrolled along.
    const int moved = value - m_scrollValue;
    m_scrollValue = value;
    QListView *view = ui->listWidget;
    const QRect visible = view->viewport()->rect();
    const QRect wasVisible = visible.translated(0, -moved);
    const QModelIndex top = view->indexAt(visible.topLeft());
    if (!top.isValid())
        return;
    const QModelIndex bottom = view->indexAt(visible.bottomLeft());
    const int last = bottom.isValid() ? bottom.row() : m_rows->rowCount() - 1;
    QRect dirty;
    for (int row = top.row(); row <= last; ++row) {
        if (m_rows->at(row).kind != ChatRow::Own)
            continue;
        const QRect at = view->visualRect(m_rows->index(row));
        if (visible.contains(at) && wasVisible.contains(at))
            continue;
        const QRect mark = m_delegate->markRect(row).translated(at.topLeft());
        dirty |= QRect(mark.left() - 2, 0, mark.width() + 4, visible.height());
    }
    if (!dirty.isEmpty())
        view->viewport()->update(dirty);
}

bool chatForm::textMouse(QMouseEvent *mouse)
{
    QListView *view = ui->listWidget;
    if (mouse->type() == QEvent::MouseMove || mouse->type() == QEvent::MouseButtonRelease) {
        if (!m_pressOnRowText)
            return false;
        // The list holds the mouse since the press; the text view gets its moves.
        if (mouse->type() == QEvent::MouseButtonRelease)
            m_pressOnRowText = false;
        QMouseEvent moved(mouse->type(), m_rowText->viewport()->mapFrom(view->viewport(), mouse->pos()),
                          mouse->windowPos(), mouse->screenPos(), mouse->button(), mouse->buttons(),
                          mouse->modifiers());
        QCoreApplication::sendEvent(m_rowText->viewport(), &moved);
        return true;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QModelIndex index = view->indexAt(mouse->pos());
    if (!index.isValid() || !m_rows->at(index.row()).isMessage() || m_rows->at(index.row()).text.isEmpty())
        return false;
    const int row = index.row();
    const QRect rowRect = view->visualRect(index);
    const QRect area = m_delegate->textArea(row).translated(rowRect.topLeft());
    if (!area.contains(mouse->pos()))
        return false;
    view->setCurrentIndex(index);
    const bool own = m_rows->at(row).kind == ChatRow::Own;
    m_rowText->open(row, m_rows->at(row).text, area, m_delegate->textFont(),
                    own ? QColor(Qt::white) : QColor(51, 51, 51),
                    own ? QColor(75, 164, 242) : QColor(Qt::white));
    m_pressOnRowText = true;
    QMouseEvent press(mouse->type(), m_rowText->viewport()->mapFrom(view->viewport(), mouse->pos()),
                      mouse->windowPos(), mouse->screenPos(), mouse->button(), mouse->buttons(), mouse->modifiers());
    QCoreApplication::sendEvent(m_rowText->viewport(), &press);
    m_rowText->setFocus(Qt::MouseFocusReason);
    return true;
}

void chatForm::closeRowText()
{
    m_pressOnRowText = false;
    if (m_rowText->row() >= 0)
        m_rowText->close();
}

void chatForm::showRowMenu(const QPoint &pos)
{
    const int row = ui->listWidget->indexAt(pos).row();
    if (row < 0 || !m_rows->at(row).isMessage())
        return;
    m_menuRow = row;
    m_rowMenu->popup(ui->listWidget->viewport()->mapToGlobal(pos));
}

void chatForm::copyRow(int row)
{
    if (row < 0 || row >= m_rows->rowCount())
        return;
    const ChatRow &r = m_rows->at(row);
    if (r.isMessage())
        QGuiApplication::clipboard()->setText(r.text);
}

void chatForm::keyPressEvent(QKeyEvent *e)
{
    // Like the close button: hidden, rows kept.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        doClose();
        return;
    }
    MoveableFramelessDialgo::keyPressEvent(e);
}

void chatForm::onThemeColorChange(QString colorStr)
{
    ui->centralwidget->setStyleSheet(SharedLook::themeRule(ui->centralwidget->objectName(), colorStr));
}

void chatForm::ReceivedMessage(QString text, qint64 sentAt)
{
    showMsg(text, false, sentAt);
}

void chatForm::receivedFrom(const QString &sender, const QString &text)
{
    showRow(text, false, sender);
}

void chatForm::showMsg(QString text, bool sending, qint64 at)
{
    showRow(text, sending, QString(), at);
}

void chatForm::showRow(const QString &text, bool sending, const QString &sender, qint64 at)
{
    const QString time = QString::number(at > 0 ? at : qint64(quint32(QDateTime::currentSecsSinceEpoch())));
    qCDebug(lcClient) << "addMessage" << text << time << m_rows->rowCount();

    // An empty own text is still shown (it was sent); an empty received one is not.
    const bool added = sending || !text.isEmpty();
    if (added) {
        dealMessageTime(time);
        addRow(text, time, sending ? ChatRow::Own : ChatRow::Peer, sender);
        // Kept before anything can show it as sent.
        const qint64 id = sending ? m_history->keepOwn(text, time.toLongLong(), HistoryRecord::Sending)
                                  : m_history->keepReceived(text, time.toLongLong(),
                                                            !(isVisible() && isActiveWindow()), !isVisible(), sender);
        m_rows->setHistoryId(m_rows->rowCount() - 1, id);
    }
    // One's own words are always shown; others' do not pull the view away
    // from what the user scrolled back to read.
    if (sending || m_following)
        followNewRows();
    else if (added)
        showNewRowsButton();
}

void chatForm::followNewRows()
{
    m_following = true;
    m_newRowsButton->hide();
    makeLastRowCurrent();
}

void chatForm::onScrolled(int value)
{
    m_following = value >= ui->listWidget->verticalScrollBar()->maximum();
    if (m_following)
        m_newRowsButton->hide();
}

void chatForm::showNewRowsButton()
{
    if (m_newRowsButton->isVisibleTo(ui->listWidget))
        return;
    m_newRowsButton->adjustSize();
    placeNewRowsButton();
    m_newRowsButton->show();
    m_newRowsButton->raise();
}

void chatForm::placeNewRowsButton()
{
    const QSize size = m_newRowsButton->size();
    const QWidget *list = ui->listWidget;
    m_newRowsButton->move((list->width() - size.width()) / 2, list->height() - size.height() - kNewRowsButtonGap);
}

void chatForm::makeLastRowCurrent()
{
    QListView *view = ui->listWidget;
    const QModelIndex last = m_rows->index(m_rows->rowCount() - 1);
    if (!view->isVisible()) {
        view->setCurrentIndex(last); // scrolled into view when shown
        return;
    }
    // Scrolling lays out every row; a burst of rows scrolls once, after it.
    {
        const QSignalBlocker quiet(view->selectionModel());
        view->selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect);
    }
    queueScrollToBottom();
}

void chatForm::relayOutInPlace()
{
    m_relayoutQueued = false;
    // The newest rows stay in view when followed, else the row at the top.
    QListView *view = ui->listWidget;
    QScrollBar *bar = view->verticalScrollBar();
    const bool atEnd = m_following && bar->value() >= bar->maximum();
    const QPersistentModelIndex anchor = view->indexAt(QPoint(0, 0));
    const int top = view->visualRect(anchor).top();
    view->doItemsLayout();
    if (atEnd)
        view->scrollToBottom();
    else if (anchor.isValid())
        bar->setValue(bar->value() + view->visualRect(anchor).top() - top);
    view->viewport()->update();
}

void chatForm::queueScrollToBottom()
{
    if (m_scrollQueued)
        return;
    m_scrollQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scrollQueued = false;
            // The user may have scrolled up in the meantime; rows held back
            // from the layout are followed when it takes them.
            if (!m_following || ui->listWidget->holdsRows())
                return;
            // A window shown again opens on the row chosen before it was hidden.
            QListView *view = ui->listWidget;
            const QModelIndex current = view->currentIndex();
            if (current.isValid() && current.row() < m_rows->rowCount() - 1)
                view->scrollTo(current);
            else
                view->scrollToBottom();
            onScrolled(view->verticalScrollBar()->value());
            view->viewport()->update();
        },
        Qt::QueuedConnection);
}

void chatForm::animatePendingRows()
{
    if (m_rows->pendingCount() == 0) {
        m_spinner->stop();
        return;
    }
    QListView *view = ui->listWidget;
    if (!view->isVisible())
        return;
    const QRect visible = view->viewport()->rect();
    const QModelIndex top = view->indexAt(visible.topLeft());
    const QModelIndex bottom = view->indexAt(visible.bottomLeft());
    if (!top.isValid())
        return;
    const int last = bottom.isValid() ? bottom.row() : m_rows->rowCount() - 1;
    for (int row = top.row(); row <= last; ++row) {
        const ChatRow &r = m_rows->at(row);
        if (r.kind == ChatRow::Own && !r.delivered)
            view->update(m_rows->index(row));
    }
}

void chatForm::dealMessageTime(QString curMsgTime)
{
    const int rows = m_rows->rowCount();
    const qint64 time = curMsgTime.toLongLong();
    if (rows > 0) {
        const QString &last = m_rows->at(rows - 1).stamp;
        qCDebug(lcClient) << "curTime lastTime:" << time - last.toLongLong();
        if (!TimeRows::due(last, time))
            return;
    }
    m_rows->append(TimeRows::row(time));
}

void chatForm::dealMessage(QString text, QString time, QNChatMessage::User_Type type)
{
    addRow(text, time, type == QNChatMessage::User_Own ? ChatRow::Own : ChatRow::Peer);
}

void chatForm::addRow(const QString &text, const QString &time, ChatRow::Kind kind, const QString &sender)
{
    ChatRow row;
    row.sender = sender;
    row.text = text;
    row.stamp = time;
    row.kind = kind;
    // Measured when the view lays it out: a hidden window measures nothing
    // until it is first shown.
    m_rows->append(std::move(row));
    if (kind == ChatRow::Own && m_spinner->state() != QMovie::Running)
        m_spinner->start();
}

QSize chatForm::rowSize(int row) const
{
    return m_delegate->measure(row);
}

void chatForm::doClose()
{
    close();
}

QString chatForm::oversize(const QString &text, quint64 id) const
{
    if (m_connection == nullptr)
        return QString();
    const qint64 bytes = requestBytes(text, id);
    const qint64 limit = m_connection->maxMessage();
    if (bytes <= limit)
        return QString();
    return QString::fromUtf8("消息太长，没有发送：%1 个字符，发送时 %2 字节，服务器一条消息最多收 %3 字节。")
        .arg(text.size())
        .arg(bytes)
        .arg(limit);
}

void chatForm::on_pushButton_clicked()
{
    const QString text = ui->textEdit->toPlainText();
    // Nothing to say: receivers ignore it, so it is neither sent nor shown.
    if (text.trimmed().isEmpty())
        return;
    // The server would drop the connection for it: the text stays to be shortened.
    const QString tooLong = oversize(text);
    if (!tooLong.isEmpty()) {
        m_sizeNote->setText(tooLong);
        m_sizeNote->show();
        return;
    }
    m_sizeNote->hide();
    ui->textEdit->clear();
    const SendQueue *queue = m_history->queue();
    if (queue != nullptr && queue->holdsBack()) {
        queueRow(text);
        return;
    }
    const ServerConnection::Sent sent = send(text);
    showMsg(text, true);
    follow(m_rows->rowCount() - 1, sent);
}

qint64 chatForm::requestBytes(const QString &text, quint64 id) const
{
    return m_connection->requestBytes(m_peerUuid.toStdString(), text.toStdString(), id);
}

ServerConnection::Sent chatForm::send(const QString &text, quint64 id)
{
    if (m_connection == nullptr)
        return ServerConnection::Sent();
    return m_connection->sendTEXT_uuid(m_peerUuid.toStdString(), text.toStdString(), id);
}

HistoryRecord::Route chatForm::route(QString *target) const
{
    *target = peerNickname();
    return HistoryRecord::ToNickname;
}

void chatForm::queueRow(const QString &text)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QString target;
    const HistoryRecord::Route to = route(&target);
    quint64 request = 0;
    const qint64 id = m_history->keepWaiting(text, now, to, target, &request);
    if (id == 0) {
        // Nothing keeps it: shown as not sent, as before.
        showMsg(text, true, now);
        settleRow(m_rows->rowCount() - 1, DeliveryTracker::Outcome::NotSent);
        return;
    }
    dealMessageTime(QString::number(now));
    ChatRow row;
    row.text = text;
    row.stamp = QString::number(now);
    row.kind = ChatRow::Own;
    row.waiting = true;
    row.request = request;
    row.historyId = id;
    m_rows->append(std::move(row));
    followNewRows();
}

void chatForm::follow(int row, const ServerConnection::Sent &sent)
{
    if (sent.outcome == DeliveryTracker::Outcome::Pending)
        m_rows->setRequest(row, sent.id);
    else
        settleRow(row, sent.outcome);
}

void chatForm::onSettled(quint64 id, DeliveryTracker::Outcome outcome)
{
    const int row = m_rows->rowOfRequest(id);
    // A queued row's outcome comes from its queue, which also tells a lost
    // connection (it waits again) from a final outcome.
    if (row >= 0 && !m_rows->at(row).waiting)
        settleRow(row, outcome);
}

void chatForm::onLeftQueue(quint64 id, DeliveryTracker::Outcome outcome)
{
    const int row = m_rows->rowOfRequest(id);
    if (row < 0 || !m_rows->at(row).waiting)
        return;
    m_rows->leaveQueue(row);
    settleRow(row, outcome);
}

void chatForm::settleRow(int row, DeliveryTracker::Outcome outcome)
{
    if (DeliveryTracker::failed(outcome))
        m_rows->setFailed(row, DeliveryTracker::describe(outcome));
    else if (outcome == DeliveryTracker::Outcome::Stored)
        m_rows->setStored(row);
    else
        m_rows->setDelivered(row, outcome == DeliveryTracker::Outcome::Delivered);
    const ChatRow &r = m_rows->at(row);
    m_history->setState(r.historyId, !r.failure.isEmpty() ? HistoryRecord::Failed
                                     : r.stored           ? HistoryRecord::Stored
                                     : r.delivered        ? HistoryRecord::Sent
                                                          : HistoryRecord::Sending);
    if (m_rows->pendingCount() == 0)
        m_spinner->stop();
}

void chatForm::resend(int row)
{
    // The same id: a server that did deliver it only confirms it again.
    const quint64 id = m_rows->requestOf(row);
    const QString tooLong = oversize(m_rows->at(row).text, id);
    if (!tooLong.isEmpty()) {
        m_rows->setFailed(row, tooLong);
        return;
    }
    m_rows->setSendingAgain(row);
    m_history->setState(m_rows->at(row).historyId, HistoryRecord::Sending);
    if (m_spinner->state() != QMovie::Running)
        m_spinner->start();
    follow(row, send(m_rows->at(row).text, id));
}
