#ifndef LOGINFORM_H
#define LOGINFORM_H

#include <memory>

#include <QString>

#include "moveableframelessdialgo.h"

namespace Ui {
class LoginForm;
}

// The modal login dialog; only the user name is used, as the chat nickname.
class LoginForm : public MoveableFramelessDialgo
{
    Q_OBJECT
public:
    explicit LoginForm(QWidget *parent = nullptr);
    ~LoginForm() override;

    QString getLoginname() const;

protected:
    QWidget *getDragnWidget() override;

private slots:
    void doLoginButClick();

private:
    std::unique_ptr<Ui::LoginForm> ui;
};

#endif // LOGINFORM_H
