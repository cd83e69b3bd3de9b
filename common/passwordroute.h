#ifndef PASSWORDROUTE_H
#define PASSWORDROUTE_H

#include <string>

// Whether a password may go to a server: over TLS (a host written
// "wss://..."), or in the clear only to this machine (localhost, 127.0.0.0/8,
// ::1, ::ffff:127.x.x.x). The same rule for both clients.
class PasswordRoute
{
public:
    // `host` as the clients hand it to the library: an optional ws:// or wss://
    // scheme, a name or an address, an IPv6 address with or without brackets.
    static bool allowed(const std::string &host);
};

#endif // PASSWORDROUTE_H
