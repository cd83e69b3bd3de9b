/*
 * Runs the client's start-up in order. First it takes the server from the command line, or else
 * the one remembered in the settings. Then comes the login dialog, which may change the server and
 * then remembers it, followed by the connection and the main form with its history, connection
 * keeper and join. A failed connection ends in a message box, and the connector's value becomes
 * the exit value. A later refusal from the server brings the dialog back through loginAgain with
 * the same server.
 */
#include "cliententry.h"

#include <climits>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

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
    // The flag may stand anywhere; once it is out, exactly three entries mean program, host and
    // port, so prog --no-history h 80 gives h and 80.
    rest.removeAll(NO_HISTORY);
    Server server;
    if (rest.size() == 3) {
        server.host = rest.at(1).toStdString();
        // Read with parsePort, so 80x gives 80 and letters alone give 0.
        server.port = parsePort(rest.at(2));
    }
    return server;
}

bool ClientEntry::serverInArguments(const QStringList &args)
{
    QStringList rest = args;
    rest.removeAll(NO_HISTORY);
    return rest.size() == 3;
}

bool ClientEntry::parseServer(const QString &text, Server *server)
{
    QString rest = text.trimmed();
    QString scheme;
    // A scheme is taken off for parsing and put back in front of the host at the end, in the case
    // it was typed.
    for (const char *prefix : {"ws://", "wss://"}) {
        if (rest.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) {
            scheme = rest.left(int(qstrlen(prefix)));
            rest = rest.mid(scheme.size());
        }
    }
    QString host = rest;
    QString port;
    // A bracketed host runs up to the first ], with only an optional :port after it: [::1]:8080
    // gives ::1 and 8080, and [::1]x fails.
    if (rest.startsWith('[')) {
        const int close = rest.indexOf(']');
        if (close < 0)
            return false;
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(':'))
                return false;
            port = after.mid(1);
        }
    } else if (rest.count(':') == 1) {
        // Exactly one colon splits host and port; with two or more and no brackets, the whole text
        // is the host with the default port.
        host = rest.section(':', 0, 0);
        port = rest.section(':', 1);
    }
    bool ok = true;
    // An empty port takes the default; a given one must be a number from 1 to 65535, so :0, :70000
    // and :abc all fail.
    const int number = port.isEmpty() ? Server().port : port.toInt(&ok);
    if (host.isEmpty() || !ok || number < 1 || number > 65535)
        return false;
    for (const QChar c : host) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    // server is written only on success, so on bad text callers keep what they had.
    server->host = (scheme + host).toStdString();
    server->port = number;
    return true;
}

bool ClientEntry::keepsHistory(const QStringList &args)
{
    return !args.contains(NO_HISTORY) && Singleton<Config>::getInstance()->keepsHistory();
}

QString ClientEntry::serverName(const Server &server)
{
    const QString host = QString::fromStdString(server.host);
    // A host with a colon is bracketed: ::1 and 9753 give [::1]:9753.
    return QString("%1:%2").arg(host.contains(':') ? "[" + host + "]" : host).arg(server.port);
}

QString ClientEntry::failureLine(const Server &server, const QString &why)
{
    const struct
    {
        const char *step;
        const char *said;
    } steps[] = {
        {"address", "地址无效"},
        {"resolve", "找不到这个主机"},
        {"connect", "无法连接到服务器"},
        {"tls", "加密连接失败（证书无效？）"},
        {"handshake", "对方不是聊天服务器（WebSocket 握手失败）"},
        {"timed out", "连接超时"},
    };
    QString said = "连接失败";
    // Every entry is tried with no early exit; with no match, the general phrase stays.
    for (const auto &step : steps) {
        if (why.startsWith(QLatin1String(step.step)))
            said = QString::fromUtf8(step.said);
    }
    if (why.startsWith("connect") && why.contains("refused", Qt::CaseInsensitive))
        said = "服务器拒绝连接（没有在运行？）";
    QString line = serverName(server) + "：" + said;
    if (!why.isEmpty())
        line += " (" + why + ")";
    return line;
}

int ClientEntry::parsePort(const QString &text)
{
    int i = 0;
    const int n = text.size();
    // Blanks are space and the control characters from tab to carriage return.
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
        // Reading stops once the value passes INT_MAX + 1, so the long long cannot overflow;
        // INT_MAX + 1 itself is kept so that -2147483648 comes out as INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    // 99999999999 saturates to INT_MAX here, and its negative saturates to INT_MIN below.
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
    // The server's own words, when there are any, go on a second line.
    return message.isEmpty() ? text : text + "\n" + message;
}

bool ClientEntry::askLogin(LoginForm &login, Server &server)
{
    for (;;) {
        if (login.exec() != QDialog::Accepted)
            return false;
        // A server typed in the dialog now wins; nonsense there is ignored.
        Server chosen = server;
        // The field is parsed only when it is shown and differs from the current server; on bad
        // text, chosen keeps the old server.
        if (login.serverOpened() && login.server() != serverName(server))
            parseServer(login.server(), &chosen);
        // Without a password any server is taken; with one, only a server that may carry it, or
        // the dialog opens again after the warning.
        if (login.getPassword().isEmpty() || mayCarryPassword(chosen)) {
            server = chosen;
            return true;
        }
        QMessageBox::warning(&login, "登录", "密码不经未加密的连接（ws://）发往其他机器。\n"
                                             "请用 wss:// 连接服务器，或不填密码登录。");
    }
}

void ClientEntry::loginAgain(MainForm *form, const Server &server, const QString &reason, const QString &message)
{
    // Static and shared by every call, so refusals that arrive while the box or dialog is up
    // return at once.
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
    // The connection stays where it is: a server typed now is not taken.
    Server same = server;
    login.setServer(serverName(same));
    const bool again = askLogin(login, same);
    asking = false;
    // Giving up stops the connection and ends the event loop with LOGIN_REJECTED.
    if (!again) {
        form->connection()->stop();
        form->close();
        QCoreApplication::exit(LOGIN_REJECTED);
        return;
    }
    const QString name = login.getLoginname();
    form->setNickname(name);
    // The new name and password go out on the same connection.
    form->connection()->join(name.toStdString(), login.getPassword().toStdString());
    form->getLineClient();
    form->show();
}

ClientEntry::Outcome ClientEntry::start(const QStringList &args, const Connector &connect)
{
    // The command line wins over the server kept from an earlier run; one
    // typed in the login dialog now wins over both, and is kept.
    Server server = serverFromArguments(args);
    Config *config = Singleton<Config>::getInstance();
    // A remembered server that fails to parse leaves the default.
    if (!serverInArguments(args))
        parseServer(config->rememberedServer(), &server);

    LoginForm login(nullptr);
    login.setServer(serverName(server));
    const QString before = serverName(server);
    if (!askLogin(login, server))
        return {nullptr, LOGIN_REJECTED};
    // Only a server changed in the dialog is stored, compared by its printed name.
    if (serverName(server) != before)
        config->rememberServer(serverName(server));

    const int fd = connect(server.host, server.port);
    // The connector's value, 0 or negative, becomes the exit value.
    if (fd <= 0) {
        const QString why = QString::fromStdString(mivo_openError());
        QMessageBox box(QMessageBox::Information, "错误", "连接服务器错误！\n" + failureLine(server, why),
                        QMessageBox::Ok, &login);
        // The host may come from anywhere: never markup.
        box.setTextFormat(Qt::PlainText);
        // Its parent is hidden by now: the middle of the screen, once it has its size.
        QTimer::singleShot(0, &box, [&box, &login] {
            QScreen *screen = login.screen();
            box.move(screen->availableGeometry().center() - box.rect().center());
        });
        // exec shows the box and runs the queued move inside its own loop, while box and login are
        // still alive.
        box.exec();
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
    // The keeper gets the host, port and connector used here and is told which descriptor is
    // already open; keepAlive attaches it to the form's connection.
    auto *keeper = new ConnectionKeeper(server.host, server.port, connect);
    keeper->setOnline(fd);
    form->connection()->keepAlive(keeper);
    // Refusals use the start-up server, captured by value; the form is the context, so the handler
    // goes when the form does.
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
    // mivo_init is the connector used here; start takes it as a parameter, so another can be
    // passed.
    const Outcome outcome = start(args, mivo_init);
    if (outcome.form == nullptr)
        return outcome.exitValue;
    return QApplication::exec();
}
