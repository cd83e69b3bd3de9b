/*
 * Runs the login dialog. It fills in the remembered name and, when passwords are kept across runs,
 * that name's password from the keyring. On the login button it stores the user's choices and
 * accepts. The password is read through a SeedTextField, so the designer's seed text counts as no
 * password. A "服务器" label, watched by this object's event filter, opens a hidden server field that
 * the dialog grows to hold.
 */
#include "loginform.h"

#include "ui_loginform.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>

#include "config.h"
#include "passwordkeyring.h"

LoginForm::LoginForm(QWidget *parent)
    : MoveableFramelessDialgo(parent)
    , ui(new Ui::LoginForm)
{
    ui->setupUi(this);
    // Before anything is filled in: the designer's text is the seed.
    m_password = new SeedTextField(ui->lineEdit_pass);
    Config *config = Singleton<Config>::getInstance();
    const QString remembered = config->rememberedNickname();
    // A null name means none was remembered. A non-null empty one still sets the field.
    if (!remembered.isNull()) {
        ui->lineEdit_un->setText(remembered);
        if (config->keptAcrossRuns()) {
            const QString password = PasswordKeyring::read(remembered);
            // An empty keyring answer leaves the seed text, so getPassword stays empty.
            if (!password.isEmpty())
                ui->lineEdit_pass->setText(password);
        }
    }
    connect(ui->pushButton_login, &QPushButton::clicked, this, &LoginForm::doLoginButClick);

    // Under the two links beside the name, styled like them; the field it
    // opens goes below the button, where the dialog grows to make room.
    m_serverLink = new QLabel("服务器", ui->login_con_widget);
    m_serverLink->setObjectName("label_server");
    m_serverLink->setGeometry(340, 80, 48, 17);
    m_serverLink->setCursor(Qt::PointingHandCursor);
    m_serverLink->setToolTip("输入服务器的地址和端口");
    m_serverLink->installEventFilter(this);
    m_server = new QLineEdit(ui->login_con_widget);
    m_server->setObjectName("lineEdit_server");
    m_server->setGeometry(132, 146, 195, 29);
    m_server->setPlaceholderText("主机:端口");
    m_server->setFont(ui->lineEdit_un->font());
    m_server->hide();
}

void LoginForm::setServer(const QString &server)
{
    m_server->setText(server);
}

QString LoginForm::server() const
{
    return m_server->text();
}

bool LoginForm::serverOpened() const
{
    return !m_server->isHidden();
}

bool LoginForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left-button release on the link is consumed. All other events go to the base filter.
    if (watched == m_serverLink && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        openServerField();
        return true;
    }
    return MoveableFramelessDialgo::eventFilter(watched, event);
}

void LoginForm::openServerField()
{
    // A second click only refocuses the field; growing again would add room on each click.
    if (serverOpened()) {
        m_server->setFocus(Qt::MouseFocusReason);
        return;
    }
    // For a 29-pixel field, both containers grow by 37 pixels before it shows, and adjustSize then
    // fits the dialog around them.
    const int room = m_server->height() + 8;
    ui->login_con_widget->setFixedHeight(ui->login_con_widget->height() + room);
    ui->login_main_widget->setFixedHeight(ui->login_main_widget->height() + room);
    m_server->show();
    m_server->setFocus(Qt::MouseFocusReason);
    m_server->selectAll();
    adjustSize();
}

LoginForm::~LoginForm() = default;

QString LoginForm::getLoginname() const
{
    return ui->lineEdit_un->text();
}

void LoginForm::setLoginname(const QString &name)
{
    ui->lineEdit_un->setText(name);
}

QString LoginForm::getPassword() const
{
    return m_password->query();
}

QWidget *LoginForm::getDragnWidget()
{
    return ui->login_top_widget;
}

void LoginForm::doLoginButClick()
{
    remember();
    accept();
}

void LoginForm::remember()
{
    // The name goes to the settings; the password never does.
    Config *config = Singleton<Config>::getInstance();
    const QString name = getLoginname();
    // When the box is unticked, the keyring entry removed belongs to the previously remembered
    // name, not to the name typed now.
    if (!ui->checkBox->isChecked()) {
        const QString before = config->rememberedNickname();
        config->forgetNickname();
        if (config->keptAcrossRuns() && !before.isEmpty())
            PasswordKeyring::remove(before);
        return;
    }
    config->rememberNickname(name);
    if (!config->keptAcrossRuns())
        return;
    const QString password = getPassword();
    // A left seed text or a cleared field removes any stored password instead of keeping an empty
    // one.
    if (password.isEmpty()) {
        PasswordKeyring::remove(name);
        return;
    }
    // The notice appears only when the write fails and tellNoKeyringOnce answers true.
    if (!PasswordKeyring::write(name, password) && PasswordKeyring::tellNoKeyringOnce()) {
        // Not modal: the login goes on while the user reads it.
        auto *box = new QMessageBox(QMessageBox::Information, "记住密码",
                                    "系统没有可用的密钥环，密码不会被记住，每次登录请重新输入。", QMessageBox::Ok);
        box->setObjectName("noKeyringBox");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
}
