#include "cliententry.h"

#include <climits>

#include <QApplication>
#include <QMessageBox>

#include "config.h"
#include "connectionkeeper.h"
#include "loginform.h"
#include "mainform.h"
#include "mivo_client.h"
#include "passwordroute.h"
#include "serverconnection.h"

ClientEntry::Server ClientEntry::serverFromArguments(const QStringList &args)
{
    QStringList rest = args;
    rest.removeAll(NO_HISTORY);
    Server server;
    if (rest.size() == 3) {
        server.host = rest.at(1).toStdString();
        server.port = parsePort(rest.at(2));
    }
    return server;
}

bool ClientEntry::keepsHistory(const QStringList &args)
{
    return !args.contains(NO_HISTORY) && Singleton<Config>::getInstance()->keepsHistory();
}

QString ClientEntry::serverName(const Server &server)
{
    const QString host = QString::fromStdString(server.host);
    return QString("%1:%2").arg(host.contains(':') ? "[" + host + "]" : host).arg(server.port);
}

int ClientEntry::parsePort(const QString &text)
{
    int i = 0;
    const int n = text.size();
    while (i < n && (text.at(i) == ' ' || (text.at(i) >= '\t' && text.at(i) <= '\r')))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == '+' || text.at(i) == '-')) {
        negative = text.at(i) == '-';
        ++i;
    }
    long long value = 0;
    for (; i < n && text.at(i) >= '0' && text.at(i) <= '9'; ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool ClientEntry::mayCarryPassword(const Server &server)
{
    return PasswordRoute::allowed(server.host);
}

QString ClientEntry::refusalText(const QString &reason, const QString &message)
{
    QString text;
    if (reason == "password")
        text = "该昵称属于一个账号，需要正确的密码。";
    else if (reason == "accounts_only")
        text = "该服务器只允许有账号的昵称登录。";
    else if (reason == "tls_required")
        text = "服务器只在加密连接（wss://）上接受密码。";
    else
        text = "服务器拒绝了登录。";
    return message.isEmpty() ? text : text + "\n" + message;
}

bool ClientEntry::askLogin(LoginForm &login, const Server &server)
{
    for (;;) {
        if (login.exec() != QDialog::Accepted)
            return false;
        if (login.getPassword().isEmpty() || mayCarryPassword(server))
            return true;
        QMessageBox::warning(&login, "登录", "密码不经未加密的连接（ws://）发往其他机器。\n"
                                             "请用 wss:// 连接服务器，或不填密码登录。");
    }
}

void ClientEntry::loginAgain(MainForm *form, const Server &server, const QString &reason, const QString &message)
{
    static bool asking = false;
    // A second refusal while the dialog is up (a reconnection's join) waits for it.
    if (asking)
        return;
    asking = true;
    form->hide();
    QMessageBox box(QMessageBox::Warning, "登录被拒绝", refusalText(reason, message), QMessageBox::Ok);
    // Words from the server are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    LoginForm login(nullptr);
    login.setLoginname(form->nickname());
    const bool again = askLogin(login, server);
    asking = false;
    if (!again) {
        form->connection()->stop();
        form->close();
        QCoreApplication::exit(LOGIN_REJECTED);
        return;
    }
    const QString name = login.getLoginname();
    form->setNickname(name);
    form->connection()->join(name.toStdString(), login.getPassword().toStdString());
    form->getLineClient();
    form->show();
}

ClientEntry::Outcome ClientEntry::start(const QStringList &args, const Connector &connect)
{
    const Server server = serverFromArguments(args);

    LoginForm login(nullptr);
    if (!askLogin(login, server))
        return {nullptr, LOGIN_REJECTED};

    const int fd = connect(server.host, server.port);
    if (fd <= 0) {
        QMessageBox::information(&login, "错误", "连接服务器错误！", QMessageBox::Ok, QMessageBox::NoButton);
        return {nullptr, fd};
    }

    // The receiver must be registered and the descriptor stored before the
    // requests go out: their answers arrive as events for the main form's
    // connection.
    MIVO_client::setfd(fd);
    auto *form = new MainForm(fd, nullptr);
    const QString name = login.getLoginname();
    form->setNickname(name);
    // Before the user list is asked for: users get back their unread counts as they are listed.
    form->openHistory(name, serverName(server), keepsHistory(args));
    auto *keeper = new ConnectionKeeper(server.host, server.port, connect);
    keeper->setOnline(fd);
    form->connection()->keepAlive(keeper);
    QObject::connect(form->connection(), &ServerConnection::sigRefused, form,
                     [form, server](const QString &reason, const QString &message) {
                         loginAgain(form, server, reason, message);
                     });
    // The password stays in memory only, on the connection, for its reconnections.
    form->connection()->join(name.toStdString(), login.getPassword().toStdString());
    form->getLineClient();
    form->show();
    return {form, 0};
}

int ClientEntry::run(const QStringList &args)
{
    const Outcome outcome = start(args, mivo_init);
    if (outcome.form == nullptr)
        return outcome.exitValue;
    return QApplication::exec();
}
