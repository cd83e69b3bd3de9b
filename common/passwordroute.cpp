#include "passwordroute.h"

#include <cstring>

#include <arpa/inet.h>
#include <strings.h>

bool PasswordRoute::allowed(const std::string &host)
{
    if (strncasecmp(host.c_str(), "wss://", 6) == 0)
        return true;
    std::string name = strncasecmp(host.c_str(), "ws://", 5) == 0 ? host.substr(5) : host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (strcasecmp(name.c_str(), "localhost") == 0)
        return true;
    unsigned char v4[4];
    // Any address of the form 127.x.x.x passes.
    if (inet_pton(AF_INET, name.c_str(), v4) == 1)
        return v4[0] == 127;
    unsigned char v6[16];
    // Names that parse as neither kind of address are refused.
    if (inet_pton(AF_INET6, name.c_str(), v6) != 1)
        return false;
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // This is the IPv4-mapped prefix; a mapped address passes when its embedded IPv4 starts with
    // 127.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(v6, loopback, 16) == 0 || (std::memcmp(v6, mapped, 12) == 0 && v6[12] == 127);
}
