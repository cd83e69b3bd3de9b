#ifndef CLIENTENTRY_H
#define CLIENTENTRY_H

#include <string>

#include <QString>
#include <QStringList>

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

    // args as the application holds them once the toolkit took its own options,
    // program name first. Host and port are used only when both are given.
    static Server serverFromArguments(const QStringList &args);
    // Leading blanks and a sign, then digits up to the first non-digit; no
    // digits give 0. Values beyond the int range saturate.
    static int parsePort(const QString &text);
};

#endif // CLIENTENTRY_H
