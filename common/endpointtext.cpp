/*
 * Joins host and port, and brackets any host that contains a colon.
 */
#include "endpointtext.h"

std::string EndpointText::of(const std::string &host, unsigned port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
