/*
 * Checks whether the Node client can run and builds the shell command for one measurement;
 * NODE_CLIENT_DIR, which the build may override, locates both client.js and its installed ws
 * package.
 */
#include "nodeclient.h"

#include <cstdlib>
#include <sys/stat.h>

#ifndef NODE_CLIENT_DIR
#define NODE_CLIENT_DIR "bench/transport/node"
#endif

std::string NodeClient::unavailable()
{
    // Any nonzero status, whether node is absent or fails to start, reads as not installed.
    if (std::system("node --version >/dev/null 2>&1") != 0)
        return "node is not installed";
    struct stat st;
    if (stat(NODE_CLIENT_DIR "/node_modules/ws/package.json", &st) != 0)
        return "the npm package ws is missing (cd " NODE_CLIENT_DIR " && npm install)";
    return std::string();
}

std::string NodeClient::command(unsigned short port, const std::string &mode, long size, long count)
{
    return "node " NODE_CLIENT_DIR "/client.js " + std::to_string(port) + " " + mode + " "
            + std::to_string(size) + " " + std::to_string(count);
}
