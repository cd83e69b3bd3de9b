#ifndef TESTS_SUPPORT_CHILDPROCESS_H
#define TESTS_SUPPORT_CHILDPROCESS_H

#include <string>
#include <vector>

#include <sys/types.h>

// A program started for a test, its standard output read line by line.
// Whatever still runs when the object goes away is killed and reaped.
class ChildProcess
{
public:
    // argv[0] is the program's path; nothing runs when it cannot be started.
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess();

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line without its newline; false on timeout or end of output.
    bool readLine(std::string &line, int timeoutMs);
    // Skips lines until one starts with `prefix`; empty when none came in time.
    std::string waitFor(const std::string &prefix, int timeoutMs);

    // Sends the signal and waits (bounded) for the exit; the exit status,
    // or -1 when it did not exit in time, died by a signal or never started.
    int stopWith(int signal, int timeoutMs);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

#endif // TESTS_SUPPORT_CHILDPROCESS_H
