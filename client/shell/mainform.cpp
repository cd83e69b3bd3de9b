#include "mainform.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "collapseview.h"
#include "colorpickform.h"
#include "config.h"
#include "historystore.h"
#include "mivo_client.h"
#include "roomsview.h"
#include "serverconnection.h"
#include "seedtextfield.h"
#include "sharedlook.h"
#include "singleton.h"
#include "ui_mainform.h"

constexpr int MainForm::kGreetingMs;

MainForm::MainForm(int fd, QWidget *parent)
    : MoveableFramelessWindow(parent)
    , ui(new Ui::MainForm)
{
    ui->setupUi(this);
    auto *connection = new ServerConnection(this);
    connection->setfd(fd);
    setObj(connection);
    setConnection(connection);
    connect(connection, &ServerConnection::sigLost, this, &MainForm::connectionLost);
    connect(connection, &ServerConnection::sigReconnected, this, &MainForm::onReconnected);

    m_view = new CollapseView(connection, nullptr);
    ui->page_4->layout()->addWidget(m_view);
    auto *search = new SeedTextField(ui->search);
    connect(search, &SeedTextField::sigQueryChanged, m_view, &CollapseView::setFilter);

    // The navigation buttons: contacts, then rooms; the third has no page yet and does nothing.
    m_rooms = new RoomsView(connection, nullptr);
    ui->pushButton_9->hide();
    ui->page_5->layout()->setContentsMargins(0, 0, 0, 0);
    ui->page_5->layout()->addWidget(m_rooms);
    connect(ui->pushButton_p, &QPushButton::clicked, this, [this] { ui->center_stack->setCurrentWidget(ui->page_4); });
    connect(ui->pushButton_q, &QPushButton::clicked, this, [this] {
        ui->center_stack->setCurrentWidget(ui->page_5);
        m_rooms->refresh();
    });

    connect(ui->pushButton_skin, &QPushButton::clicked, this, &MainForm::doChangeColor);
    connect(ui->pushButton_close, &QPushButton::clicked, this, &MainForm::doClose);

    ui->label_offline->hide();
    m_greeting.setSingleShot(true);
    connect(&m_greeting, &QTimer::timeout, ui->label_offline, &QWidget::hide);

    // The whole virtual desktop, all screens together.
    move(topRightPosition(QGuiApplication::primaryScreen()->virtualSize().width(), width()));
    Singleton<Config>::getInstance()->applyTheme(this);
}

QPoint MainForm::topRightPosition(int desktopWidth, int windowWidth)
{
    return QPoint(desktopWidth - windowWidth - MAIN_FORM_OADDING, MAIN_FORM_OADDING);
}

MainForm::~MainForm() = default;

void MainForm::setNickname(QString nickname)
{
    ui->label_nick->setText(nickname);
}

QString MainForm::nickname() const
{
    return ui->label_nick->text();
}

void MainForm::openHistory(const QString &nickname, const QString &server, bool keep, const QString &folder)
{
    if (m_history == nullptr) {
        m_history = new HistoryStore(this);
        connect(m_history, &HistoryStore::sigNotice, this, &MainForm::showConnectionLine);
        connect(m_history, &HistoryStore::sigError, this, &MainForm::showConnectionLine);
        // The form is not deleted when the program ends: what is queued is written now.
        connect(qApp, &QCoreApplication::aboutToQuit, m_history, &HistoryStore::close);
    }
    if (keep)
        m_history->open(nickname, server, folder);
    else
        m_history->openWithoutHistory();
    m_view->setHistory(m_history);
    m_rooms->setHistory(m_history);
}

void MainForm::closeEvent(QCloseEvent *e)
{
    connection()->stop();
    // The program ends with the main form: no window may stay open to keep
    // it running (it ends when the last one closes).
    m_view->closeChatWindows();
    m_rooms->closeWindows();
    if (m_picker != nullptr)
        m_picker->close();
    MoveableFramelessWindow::closeEvent(e);
}

void MainForm::connectionLost()
{
    m_view->connectionLost();
    setWindowTitle("ZIB（离线）");
    showConnectionLine(connection()->reconnecting() ? "与服务器的连接已断开，正在重新连接……" : "与服务器的连接已断开。");
    m_greeting.stop();
}

void MainForm::onReconnected()
{
    setWindowTitle("ZIB");
    showConnectionLine("已重新连接服务器。");
    m_greeting.start(kGreetingMs);
}

void MainForm::showConnectionLine(const QString &text)
{
    ui->label_offline->setText(text);
    ui->label_offline->show();
}

QWidget *MainForm::getDragnWidget()
{
    return ui->main_top;
}

void MainForm::slotAddClient(clientItem item)
{
    m_view->addCollapse(item.fd, item.uuid, item.nickname, item.verified);
}

void MainForm::slotDropClient(clientItem item)
{
    m_view->delCollapse(item.fd, item.uuid, item.nickname);
}

void MainForm::slotMessage(WS_MESSAGE msg)
{
    m_view->readMessage(msg);
}

void MainForm::doChangeColor()
{
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    m_picker = picker;
    picker->show();
    picker->raise();
    picker->setFocus(Qt::OtherFocusReason);
    // Unique, so pressing the button again does not deliver each colour twice.
    connect(picker, &ColorPickForm::themColorChanged, this, &MainForm::onThemeColorChange,
            Qt::UniqueConnection);
}

void MainForm::onThemeColorChange(QString colorStr)
{
    // On a widget not polished yet the toolkit would keep painting the rules
    // it cached before, so the new sheet is set on a polished widget.
    ui->centralwidget->ensurePolished();
    ui->centralwidget->setStyleSheet(SharedLook::themeRule(ui->centralwidget->objectName(), colorStr));
    m_view->onThemeColorChange(colorStr);
    m_rooms->onThemeColorChange(colorStr);
}

void MainForm::doClose()
{
    close();
}
