#include "loginform.h"

#include "ui_loginform.h"

LoginForm::LoginForm(QWidget *parent)
    : MoveableFramelessDialgo(parent)
    , ui(new Ui::LoginForm)
{
    ui->setupUi(this);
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
    accept();
}
