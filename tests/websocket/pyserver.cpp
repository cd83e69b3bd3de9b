#include "pyserver.h"

#include <chrono>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SYSTEM_PYTHON
#define SYSTEM_PYTHON "/usr/bin/python3"
#endif

PyServer::PyServer(const std::string &script, const std::string &argument)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (argument.empty())
            execl(SYSTEM_PYTHON, SYSTEM_PYTHON, "-u", script.c_str(), static_cast<char *>(nullptr));
        else
            execl(SYSTEM_PYTHON, SYSTEM_PYTHON, "-u", script.c_str(), argument.c_str(),
                  static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    const std::string line = waitFor("PORT ", 20000);
    if (!line.empty())
        port_ = std::atoi(line.c_str() + 5);
}

PyServer::~PyServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

bool PyServer::readLine(std::string &line, int timeoutMs)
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
                deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || out_ < 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string PyServer::waitFor(const std::string &prefix, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !readLine(line, static_cast<int>(left)))
            return std::string();
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line;
    }
}
