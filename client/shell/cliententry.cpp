#include "cliententry.h"

#include <climits>

#include <QApplication>
#include <QMessageBox>

#include "config.h"
#include "connectionkeeper.h"
#include "loginform.h"
#include "mainform.h"
#include "mivo_client.h"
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

ClientEntry::Outcome ClientEntry::start(const QStringList &args, const Connector &connect)
{
    const Server server = serverFromArguments(args);

    LoginForm login(nullptr);
    if (login.exec() != QDialog::Accepted)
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
    form->join(name.toStdString());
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
