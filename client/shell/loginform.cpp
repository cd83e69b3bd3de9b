#include "loginform.h"

#include "ui_loginform.h"

#include <QMessageBox>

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
    if (!remembered.isNull()) {
        ui->lineEdit_un->setText(remembered);
        if (config->keptAcrossRuns()) {
            const QString password = PasswordKeyring::read(remembered);
            if (!password.isEmpty())
                ui->lineEdit_pass->setText(password);
        }
    }
    connect(ui->pushButton_login, &QPushButton::clicked, this, &LoginForm::doLoginButClick);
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
    if (password.isEmpty()) {
        PasswordKeyring::remove(name);
        return;
    }
    if (!PasswordKeyring::write(name, password) && PasswordKeyring::tellNoKeyringOnce()) {
        // Not modal: the login goes on while the user reads it.
        auto *box = new QMessageBox(QMessageBox::Information, "记住密码",
                                    "系统没有可用的密钥环，密码不会被记住，每次登录请重新输入。", QMessageBox::Ok);
        box->setObjectName("noKeyringBox");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
}
