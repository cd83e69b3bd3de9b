#ifndef SERVERPROCESS_H
#define SERVERPROCESS_H

#include <string>
#include <vector>

#include <sys/types.h>

// Runs chat_server on a free port for one test and reads the port it prints.
class ServerProcess
{
public:
    ServerProcess(const std::string &program, const std::vector<std::string> &args);
    ~ServerProcess();

    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // 0 when the server did not report a port.
    int port() const { return port_; }
    // Sends the signal and waits (bounded) for the exit; the exit status, or -1.
    int stopWith(int signal);

private:
    bool readLine(std::string &line, int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string pending_;
};

#endif // SERVERPROCESS_H
