#include "nodeclient.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

#ifndef NODE_CLIENT_DIR
#define NODE_CLIENT_DIR "bench/transport/node"
#endif

std::string NodeClient::unavailable()
{
    if (std::system("node --version >/dev/null 2>&1") != 0)
        return "node is not installed";
    struct stat st;
    if (stat(NODE_CLIENT_DIR "/node_modules/ws/package.json", &st) != 0)
        return "the npm package ws is missing (cd " NODE_CLIENT_DIR " && npm install)";
    return std::string();
}

double NodeClient::run(unsigned short port, const std::string &mode, long count, long &confirmed)
{
    const std::string command = "node " NODE_CLIENT_DIR "/client.js " + std::to_string(port) + " "
            + mode + " " + std::to_string(count);
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe)
        throw std::runtime_error("cannot start node");
    double seconds = 0;
    if (std::fscanf(pipe.get(), "%lf %ld", &seconds, &confirmed) != 2)
        throw std::runtime_error("node client failed");
    return seconds;
}
