#include "pyserver.h"

#include <cstdlib>
#include <vector>

#ifndef SYSTEM_PYTHON
#define SYSTEM_PYTHON "/usr/bin/python3"
#endif

namespace {

// Unbuffered, so each line reaches the pipe as soon as it is printed.
std::vector<std::string> pythonCommand(const std::string &script, const std::string &argument)
{
    std::vector<std::string> argv = {SYSTEM_PYTHON, "-u", script};
    if (!argument.empty())
        argv.push_back(argument);
    return argv;
}

} // namespace

PyServer::PyServer(const std::string &script, const std::string &argument)
    : child_(pythonCommand(script, argument))
{
    const std::string line = waitFor("PORT ", 20000);
    if (!line.empty())
        port_ = std::atoi(line.c_str() + 5);
}

std::string PyServer::waitFor(const std::string &prefix, int timeoutMs)
{
    return child_.waitFor(prefix, timeoutMs);
}
