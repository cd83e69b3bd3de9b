// Runs ws_exit_probe, which leaves the process while connections are alive.
#ifndef TESTS_WEBSOCKET_EXITPROBE_H
#define TESTS_WEBSOCKET_EXITPROBE_H

#include <string>

class ExitProbe
{
public:
    // The probe's exit status; on a signal, a hang (killed after a bound) or
    // a failed start, -1 with `why` saying which.
    static int run(int port, const std::string &mode, const std::string &address, std::string &why);

    // The ways the probe leaves, and each as a test name.
    static constexpr const char *kModes[] = {"return", "exit-in-callback", "exit-while-receiving"};
    static std::string testName(const std::string &mode);
};

#endif
