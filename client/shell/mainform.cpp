#include "mainform.h"

#include <QGuiApplication>
#include <QScreen>

#include "collapseview.h"
#include "colorpickform.h"
#include "config.h"
#include "mivo_client.h"
#include "seedtextfield.h"
#include "sharedlook.h"
#include "singleton.h"
#include "ui_mainform.h"

MainForm::MainForm(int fd, QWidget *parent)
    : MoveableFramelessWindow(parent)
    , ui(new Ui::MainForm)
{
    ui->setupUi(this);
    setObj(this);
    m_fd = fd;

    m_view = new CollapseView(fd, nullptr);
    ui->page_4->layout()->addWidget(m_view);
    auto *search = new SeedTextField(ui->search);
    connect(search, &SeedTextField::sigQueryChanged, m_view, &CollapseView::setFilter);

    connect(ui->pushButton_skin, &QPushButton::clicked, this, &MainForm::doChangeColor);
    connect(ui->pushButton_close, &QPushButton::clicked, this, &MainForm::doClose);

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

QWidget *MainForm::getDragnWidget()
{
    return ui->main_top;
}

void MainForm::slotAddClient(clientItem item)
{
    m_view->addCollapse(item.fd, item.uuid, item.nickname);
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
}

void MainForm::doClose()
{
    close();
}
