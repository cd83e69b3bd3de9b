/*
 * Starts the server program as a ChildProcess with --port and the given options, and reads its
 * port from the first line it prints.
 */
#include "chatserver.h"

#include "testtime.h"

#include <cstdlib>

namespace {

// Scaled once, at static initialization, and shared by start-up and stopWith.
const int WAIT_MS = TestTime::ms(15000);

std::vector<std::string> onPort(const std::string &program, const std::vector<std::string> &args, int port)
{
    std::vector<std::string> argv = {program, "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

ChatServer::ChatServer(const std::string &program, const std::vector<std::string> &args, int port)
    : child_(onPort(program, args, port))
{
    // The first line names the address; anything else means it did not start.
    std::string line;
    const std::string prefix = "listening on ";
    if (child_.started() && child_.readLine(line, WAIT_MS) && line.compare(0, prefix.size(), prefix) == 0) {
        const auto colon = line.rfind(':');
        if (colon != std::string::npos)
            port_ = std::atoi(line.c_str() + colon + 1);
    }
}

int ChatServer::stopWith(int signal)
{
    return child_.stopWith(signal, WAIT_MS);
}
