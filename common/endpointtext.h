#ifndef ENDPOINTTEXT_H
#define ENDPOINTTEXT_H

#include <string>

// "host:port" for people and logs; an IPv6 address goes in brackets
// ("[::1]:9753") so its colons are not read as the port's.
class EndpointText
{
public:
    static std::string of(const std::string &host, unsigned port);
};

#endif // ENDPOINTTEXT_H
