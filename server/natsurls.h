#ifndef NATSURLS_H
#define NATSURLS_H

#include <string>
#include <vector>

// The NATS server list a node is given: split for the client, and shown
// without its secrets.
class NatsUrls
{
public:
    // The comma-separated servers, spaces around each dropped.
    static std::vector<std::string> split(const std::string &list);
    // The list with every password or token replaced by "***".
    static std::string shown(const std::string &list);
};

#endif // NATSURLS_H
