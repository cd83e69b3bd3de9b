#include "serveraddress.h"

#include <cstring>

namespace {
// 1..65535 written in decimal digits only; 0 when it is not.
int portNumber(const std::string &digits)
{
    if (digits.empty() || digits.size() > 5)
        return 0;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : 0;
}
} // namespace

ServerAddress::Status ServerAddress::parse(const char *argument)
{
    m_host = "127.0.0.1";
    m_port = kDefaultPort;
    if (argument == nullptr)
        return Status::Default;
    const std::string arg(argument);
    if (arg.size() > kMaxLength)
        return Status::TooLong;

    m_host = arg;
    const std::string::size_type colon = arg.rfind(':');
    if (colon == std::string::npos)
        return Status::Given;
    const int port = portNumber(arg.substr(colon + 1));
    if (port == 0)
        return Status::Given;
    if (arg.front() == '[' && colon > 1 && arg[colon - 1] == ']') {
        m_host = arg.substr(1, colon - 2);
        m_port = port;
    } else if (arg.find(':') == colon) {
        m_host = arg.substr(0, colon);
        m_port = port;
    }
    return Status::Given;
}
