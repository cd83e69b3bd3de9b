#ifndef LOGINFORM_H
#define LOGINFORM_H

#include <memory>

#include <QString>

class QLabel;
class QLineEdit;

#include "moveableframelessdialgo.h"
#include "seedtextfield.h"

namespace Ui {
class LoginForm;
}

// The modal login dialog: the user name, used as the chat nickname, and the
// password of the name's account. Its untouched seed text stands for no
// password. "记住密码" keeps the name in the settings and the password only in
// the system keyring.
class LoginForm : public MoveableFramelessDialgo
{
    Q_OBJECT
public:
    explicit LoginForm(QWidget *parent = nullptr);
    ~LoginForm() override;

    QString getLoginname() const;
    void setLoginname(const QString &name);
    // Empty when the seed text was left or the field emptied.
    QString getPassword() const;

    // The server, as "host:port", shown in the field the "服务器" link opens.
    void setServer(const QString &server);
    QString server() const;
    // Whether the user opened the server field.
    bool serverOpened() const;

protected:
    QWidget *getDragnWidget() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void doLoginButClick();

private:
    void openServerField();
    void remember();

    std::unique_ptr<Ui::LoginForm> ui;
    SeedTextField *m_password;
    QLabel *m_serverLink;
    QLineEdit *m_server;
};

#endif // LOGINFORM_H
