#ifndef SERVERPROCESS_H
#define SERVERPROCESS_H

#include <string>
#include <vector>

#include "childprocess.h"

// Runs chat_server on a free port for one test and reads the port it prints.
class ServerProcess
{
public:
    ServerProcess(const std::string &program, const std::vector<std::string> &args);

    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // 0 when the server did not report a port.
    int port() const { return port_; }
    // Sends the signal and waits (bounded) for the exit; the exit status, or -1.
    int stopWith(int signal);

private:
    ChildProcess child_;
    int port_ = 0;
};

#endif // SERVERPROCESS_H
