#include "loginform.h"

#include "ui_loginform.h"

#include "config.h"

LoginForm::LoginForm(QWidget *parent)
    : MoveableFramelessDialgo(parent)
    , ui(new Ui::LoginForm)
{
    ui->setupUi(this);
    const QString remembered = Singleton<Config>::getInstance()->rememberedNickname();
    if (!remembered.isNull())
        ui->lineEdit_un->setText(remembered);
    connect(ui->pushButton_login, &QPushButton::clicked, this, &LoginForm::doLoginButClick);
}

LoginForm::~LoginForm() = default;

QString LoginForm::getLoginname() const
{
    return ui->lineEdit_un->text();
}

QWidget *LoginForm::getDragnWidget()
{
    return ui->login_top_widget;
}

void LoginForm::doLoginButClick()
{
    // Only the name: the password is never stored.
    Config *config = Singleton<Config>::getInstance();
    if (ui->checkBox->isChecked())
        config->rememberNickname(getLoginname());
    else
        config->forgetNickname();
    accept();
}
