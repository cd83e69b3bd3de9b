#ifndef LOADRUN_H
#define LOADRUN_H

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/resource.h>

// What every load run of the server benchmarks needs besides its clients.
class LoadRun
{
public:
    // Thousands of connections on both ends (servers started later inherit the
    // limit), and writes to a closed peer that must not end the process.
    static void prepareProcess()
    {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Polls `done` until it holds; false when `patience` ran out first.
    template <class Done, class Rep, class Period>
    static bool waitUntil(Done done, std::chrono::duration<Rep, Period> patience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

#endif // LOADRUN_H
