/*
 * Runs a program with its standard output on a pipe and reads that output line by line under
 * deadlines. The constructor forks and execs argv and keeps the pipe's read end in out_. readLine
 * keeps bytes in pending_ across calls, so text after one newline waits for the next call. waitFor
 * uses readLine to skip lines until a prefix matches. stopWith signals and polls for the exit,
 * then clears pid_ so the destructor, which kills and reaps whatever remains, leaves that process
 * alone.
 */
#include "childprocess.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Clamped at 0, so a passed deadline reads as no time left rather than a negative poll timeout,
// which poll treats as waiting forever.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv)
{
    if (argv.empty())
        return;
    // Built before fork: the child only makes async-signal-safe calls.
    std::vector<char *> cargs;
    for (std::string &arg : argv)
        cargs.push_back(arg.data());
    cargs.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // execv takes a path and does no PATH lookup; on failure the child leaves with 127 through
        // _exit.
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    close(fds[1]);
    // After a failed fork (pid_ -1) the read end is closed too, so readLine returns false at once
    // through out_ < 0.
    if (pid_ > 0)
        out_ = fds[0];
    else
        close(fds[0]);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

bool ChildProcess::readLine(std::string &line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        const int left = millisecondsLeft(deadline);
        if (left <= 0 || out_ < 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        // On a timeout or poll error the loop retries; the next pass finds no time left and
        // returns false.
        if (poll(&p, 1, left) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::waitFor(const std::string &prefix, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    for (;;) {
        const int left = millisecondsLeft(deadline);
        // Each readLine gets only what remains of the overall deadline, so many non-matching lines
        // cannot stretch the wait past timeoutMs.
        if (left <= 0 || !readLine(line, left))
            return std::string();
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line;
    }
}

int ChildProcess::stopWith(int signal, int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal gives -1, the same result as a timeout.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}
