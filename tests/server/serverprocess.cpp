/*
 * Starts a server program with its standard output piped back, and takes the port from the first
 * line it prints. The constructor forks and execs the program with "--port 0" and the given
 * arguments, then reads through readLine. readLine keeps partial output in pending_ between calls.
 * stopWith sends a signal and polls for the exit. The destructor kills and reaps whatever still
 * runs and closes the pipe's read end.
 */
#include "serverprocess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int WAIT_MS = 15000;
}

ServerProcess::ServerProcess(const std::string &program, const std::vector<std::string> &args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // The char pointers in cargs point into these strings, so argv must stay alive until execv.
    std::vector<std::string> argv = {program, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargs;
    for (std::string &arg : argv)
        cargs.push_back(arg.data());
    cargs.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv(program.c_str(), cargs.data());
        // Reached only when execv fails; _exit leaves without running the parent's exit handlers
        // or flushing stdio buffers copied by fork.
        _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    std::string line;
    const std::string prefix = "listening on ";
    if (pid_ > 0 && readLine(line, WAIT_MS) && line.compare(0, prefix.size(), prefix) == 0) {
        const auto colon = line.rfind(':');
        if (colon != std::string::npos)
            port_ = std::atoi(line.c_str() + colon + 1);
    }
}

ServerProcess::~ServerProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

int ServerProcess::stopWith(int signal)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Cleared so the destructor neither kills nor waits on a process already reaped.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool ServerProcess::readLine(std::string &line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        // A timeout or poll error loops back, and the deadline check above then ends the wait.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        // Zero means end of output, once the child has closed stdout or exited.
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}
