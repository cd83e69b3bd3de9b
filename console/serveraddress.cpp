#include "serveraddress.h"

#include <cstring>
#include <strings.h>

#include "passwordroute.h"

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

// "wss://" or "ws://" as written at the start of `address` (any case), or "".
std::string schemeOf(const std::string &address)
{
    for (const char *scheme : {"wss://", "ws://"}) {
        const std::size_t n = std::strlen(scheme);
        if (address.size() >= n && strncasecmp(address.c_str(), scheme, n) == 0)
            return address.substr(0, n);
    }
    return std::string();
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
    // The scheme stays on the host: the library reads it to choose TLS.
    const std::string scheme = schemeOf(arg);
    const std::string rest = arg.substr(scheme.size());
    const std::string::size_type colon = rest.rfind(':');
    if (colon == std::string::npos)
        return Status::Given;
    const int port = portNumber(rest.substr(colon + 1));
    if (port == 0)
        return Status::Given;
    if (!rest.empty() && rest.front() == '[' && colon > 1 && rest[colon - 1] == ']') {
        m_host = scheme + rest.substr(1, colon - 2);
        m_port = port;
    } else if (rest.find(':') == colon) {
        m_host = scheme + rest.substr(0, colon);
        m_port = port;
    }
    return Status::Given;
}

bool ServerAddress::mayCarryPassword() const
{
    return PasswordRoute::allowed(m_host);
}
