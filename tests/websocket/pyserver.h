// Runs a Python peer for a test and reads the lines it prints.
#ifndef TESTS_WEBSOCKET_PYSERVER_H
#define TESTS_WEBSOCKET_PYSERVER_H

#include <string>
#include <vector>

#include "childprocess.h"

class PyServer
{
public:
    // Starts `script` under the system Python and waits for its "PORT <n>" line.
    explicit PyServer(const std::string &script, std::vector<std::string> arguments = {});

    PyServer(const PyServer &) = delete;
    PyServer &operator=(const PyServer &) = delete;

    int port() const { return port_; }
    // Waits (bounded) for a printed line starting with `prefix`; empty when none came.
    std::string waitFor(const std::string &prefix, int timeoutMs = 15000);

private:
    ChildProcess child_;
    int port_ = 0;
};

#endif
