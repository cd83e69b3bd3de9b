#ifndef CLIENTENTRY_H
#define CLIENTENTRY_H

#include <functional>
#include <string>

#include <QString>
#include <QStringList>

class LoginForm;
class MainForm;

// The start-up of chat_client: where to connect, the login, the connection and
// the main form, in that order.
class ClientEntry
{
public:
    struct Server
    {
        std::string host = "127.0.0.1";
        int port = 9753;
    };

    // Keeps no chat history for this run; taken out before host and port are read.
    static constexpr const char *NO_HISTORY = "--no-history";

    // args as the application holds them once the toolkit took its own options,
    // program name first. Host and port are used only when both are given.
    static Server serverFromArguments(const QStringList &args);
    // Whether args name the server (host and port both).
    static bool serverInArguments(const QStringList &args);
    // "host:port", "[v6]:port" or a host alone (the default port), a
    // "ws://"/"wss://" scheme kept on the host; false for anything else.
    static bool parseServer(const QString &text, Server *server);
    // Whether this run keeps chat history: not with NO_HISTORY among args,
    // and otherwise as the settings say.
    static bool keepsHistory(const QStringList &args);
    // The server as the chat history names it: host:port, an IPv6 host in brackets.
    static QString serverName(const Server &server);

    // The connection error's second line: the address, and what failed in
    // the user's words, with the library's own words (why) after them.
    static QString failureLine(const Server &server, const QString &why);

    // Leading blanks and a sign, then digits up to the first non-digit; no
    // digits give 0. Values beyond the int range saturate.
    static int parsePort(const QString &text);

    // Opens a connection: a descriptor of 1 or more, or 0 or less for none.
    using Connector = std::function<int(std::string host, int port)>;

    // Either the main form, shown and with its join and user-list requests
    // sent, or the value the program ends with.
    struct Outcome
    {
        MainForm *form = nullptr;
        int exitValue = 0;
    };

    // Whether the password may go to this server (wss://, or plain to this machine).
    static bool mayCarryPassword(const Server &server);
    // What the user reads when the server refused the join.
    static QString refusalText(const QString &reason, const QString &message);

    // Exit value when the login dialog is rejected: the user chose to quit.
    static constexpr int LOGIN_REJECTED = 0;

    // Everything before the event loop: the login, the connection (a failure is
    // reported in a message box) and the main form.
    static Outcome start(const QStringList &args, const Connector &connect);
    // The whole program after the application object exists.
    static int run(const QStringList &args);

private:
    // Runs the dialog until it is accepted with a password that may go to
    // the server (a box says why not otherwise); false when it is rejected.
    // A valid server typed in the dialog replaces server.
    static bool askLogin(LoginForm &login, Server &server);
    // After a refusal: the box with the reason, the dialog again, a new join.
    static void loginAgain(MainForm *form, const Server &server, const QString &reason, const QString &message);
};

#endif // CLIENTENTRY_H
