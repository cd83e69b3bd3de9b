/*
 * Forks and execs the exit probe with port, mode and address, then polls for its exit. The result
 * becomes the probe's exit status, or -1 with a reason in `why`. testName turns a mode into a name
 * with underscores.
 */
#include "exitprobe.h"

#include "libwebsocket.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

int ExitProbe::run(int port, const std::string &mode, const std::string &address, std::string &why)
{
    const std::string portText = std::to_string(port);
    const pid_t pid = fork();
    if (pid < 0) {
        why = "fork failed";
        return -1;
    }
    if (pid == 0) {
        execl(EXIT_PROBE, EXIT_PROBE, portText.c_str(), mode.c_str(), address.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    // 400 polls 50 ms apart bound the wait at about 20 s; after that the probe is killed and
    // reaped.
    for (int i = 0; i < 400 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0)
            webSocket_delayms(50);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        why = "probe did not exit";
        return -1;
    }
    if (!WIFEXITED(status)) {
        why = "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string ExitProbe::testName(const std::string &mode)
{
    std::string name = mode;
    // "exit-in-callback" becomes "exit_in_callback".
    for (char &ch : name)
        if (ch == '-')
            ch = '_';
    return name;
}
