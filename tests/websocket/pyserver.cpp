/*
 * Starts a Python script as a child process under the system interpreter, unbuffered, and reads
 * what it prints. The port comes from its first "PORT <n>" line. waitFor stretches every bound
 * through TestTime.
 */
#include "pyserver.h"

#include "testtime.h"

#include <cstdlib>
#include <utility>
#include <vector>

#ifndef SYSTEM_PYTHON
#define SYSTEM_PYTHON "/usr/bin/python3"
#endif

namespace {

// Unbuffered, so each line reaches the pipe as soon as it is printed.
std::vector<std::string> pythonCommand(const std::string &script, std::vector<std::string> arguments)
{
    std::vector<std::string> argv = {SYSTEM_PYTHON, "-u", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

} // namespace

PyServer::PyServer(const std::string &script, std::vector<std::string> arguments)
    : child_(pythonCommand(script, std::move(arguments)))
{
    // Goes through PyServer::waitFor, so this 20 s bound is scaled too; lines before the "PORT "
    // line are skipped.
    const std::string line = waitFor("PORT ", 20000);
    // The offset 5 skips "PORT ": "PORT 8765" gives 8765.
    if (!line.empty())
        port_ = std::atoi(line.c_str() + 5);
}

std::string PyServer::waitFor(const std::string &prefix, int timeoutMs)
{
    return child_.waitFor(prefix, TestTime::ms(timeoutMs));
}
