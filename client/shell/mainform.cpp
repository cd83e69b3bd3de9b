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
#include "sendqueue.h"
#include "serverconnection.h"
#include "seedtextfield.h"
#include "sharedlook.h"
#include "singleton.h"
#include "systemtray.h"
#include "windowplacement.h"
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
    connect(ui->search, &QLineEdit::returnPressed, this, [this, search] {
        if (!search->query().isEmpty())
            m_view->openFirstMatch();
    });

    // The navigation buttons: contacts, then rooms; the third has no page yet and does nothing.
    m_rooms = new RoomsView(connection, nullptr);
    ui->pushButton_9->hide();
    ui->page_5->layout()->setContentsMargins(0, 0, 0, 0);
    ui->page_5->layout()->addWidget(m_rooms);
    // The rooms page keeps its list live only while it is the page shown.
    connect(ui->pushButton_p, &QPushButton::clicked, this, [this] {
        ui->center_stack->setCurrentWidget(ui->page_4);
        m_rooms->setWatching(false);
    });
    connect(ui->pushButton_q, &QPushButton::clicked, this, [this] {
        ui->center_stack->setCurrentWidget(ui->page_5);
        m_rooms->setWatching(true);
    });

    connect(ui->pushButton_skin, &QPushButton::clicked, this, &MainForm::doChangeColor);
    connect(ui->pushButton_close, &QPushButton::clicked, this, &MainForm::doClose);

    // There from the start; × still ends the program, the minimise button
    // beside it (only where a tray exists) hides the form in the tray.
    m_tray = new SystemTray(this);
    connect(m_tray, &SystemTray::sigShow, this, &MainForm::showFromTray);
    connect(m_tray, &SystemTray::sigQuit, this, &MainForm::doClose);
    m_view->setTray(m_tray);
    QPushButton *minimise = SharedLook::addMinimiseButton(ui->main_widget, "top_title", ui->horizontalLayout,
                                                          ui->pushButton_close, "最小化到托盘");
    minimise->setVisible(m_tray->available());
    connect(minimise, &QPushButton::clicked, this, &MainForm::doMinimise);

    ui->label_offline->hide();
    m_greeting.setSingleShot(true);
    connect(&m_greeting, &QTimer::timeout, ui->label_offline, &QWidget::hide);

    // The whole virtual desktop, all screens together.
    move(topRightPosition(QGuiApplication::primaryScreen()->virtualSize().width(), width()));
    // Where the user left it last time, if that is kept.
    restoreGeometry(Singleton<Config>::getInstance()->windowGeometry("main"));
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
        // Texts typed while offline go out through this connection after each join.
        m_history->queue()->setConnection(connection());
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
    Config *config = Singleton<Config>::getInstance();
    config->keepWindowGeometry("main", saveGeometry());
    if (m_picker != nullptr)
        config->keepWindowGeometry("picker", m_picker->saveGeometry());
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
    if (m_picker == nullptr)
        picker->restoreGeometry(Singleton<Config>::getInstance()->windowGeometry("picker"));
    m_picker = picker;
    // Only the main form ends the program, also while it waits in the tray.
    picker->setAttribute(Qt::WA_QuitOnClose, false);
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
    const QColor theme = SharedLook::parseColor(colorStr);
    showToolIcons(theme.isValid() && SharedLook::needsDarkTitles(theme));
    m_view->onThemeColorChange(colorStr);
    m_rooms->onThemeColorChange(colorStr);
}

void MainForm::showToolIcons(bool dark)
{
    // White glyphs fade on a light theme, as the title texts would.
    const QPair<QPushButton *, const char *> tools[] = {{ui->pushButton_zone, "zone"},
                                                        {ui->pushButton_mail, "mail"},
                                                        {ui->pushButton_skin, "skin"},
                                                        {ui->pushButton_talk, "talk"}};
    for (const auto &tool : tools)
        tool.first->setIcon(QIcon(QString(":/sys/zib_tool_%1%2.png").arg(tool.second, dark ? "_dark" : "")));
}

void MainForm::doClose()
{
    close();
}

void MainForm::doMinimise()
{
    if (m_tray->available())
        hide();
}

void MainForm::showFromTray()
{
    WindowPlacement::bringToFront(this);
}
