#include "cliententry.h"

#include <climits>

ClientEntry::Server ClientEntry::serverFromArguments(const QStringList &args)
{
    Server server;
    if (args.size() == 3) {
        server.host = args.at(1).toStdString();
        server.port = parsePort(args.at(2));
    }
    return server;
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
