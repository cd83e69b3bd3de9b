#ifndef LOGINFORM_H
#define LOGINFORM_H

#include <memory>

#include <QString>

class QLabel;
class QLineEdit;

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

private:
    std::unique_ptr<Ui::LoginForm> ui;
    QLabel *m_serverLink;
    QLineEdit *m_server;
};

#endif // LOGINFORM_H
