// What one password check costs and how many the checker's pool sustains.
// Run by hand, pinned so that the pool and the reference share the same CPUs:
//   taskset -c 2,3 build/bin/password_bench [--checks N] [--threads 1,2,4]
// One check: crypto_pwhash_str_verify of a hash made as chat_passwd makes it
// (Argon2id, interactive limits): wall time and the peak memory it adds.
// The pool: N checks handed to PasswordChecker at once (right passwords, all
// different names and addresses, so none is slowed) against the same N checks
// run by as many plain threads pulling from a shared counter (the reference:
// no queue, no timers, no hand-back).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "passwordchecker.h"
#include "passwordfileeditor.h"

using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double poolRate(unsigned threads, std::size_t checks, const std::string &hash, const std::string &password)
{
    PasswordChecker::Settings settings;
    settings.threads = threads;
    settings.maxPending = checks;
    PasswordChecker checker(settings, nullptr);
    std::mutex mutex;
    std::condition_variable done;
    std::size_t verified = 0, answered = 0;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < checks; ++i) {
        checker.check("user" + std::to_string(i), "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                      hash, password, [&](PasswordChecker::Verdict verdict) {
                          std::lock_guard<std::mutex> lock(mutex);
                          verified += verdict == PasswordChecker::Verdict::Verified;
                          if (++answered == checks)
                              done.notify_one();
                      });
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return answered == checks; });
    const double seconds = secondsSince(start);
    if (verified != checks)
        std::fprintf(stderr, "only %zu of %zu verified\n", verified, checks);
    return checks / seconds;
}

double plainRate(unsigned threads, std::size_t checks, const std::string &hash, const std::string &password)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const Clock::time_point start = Clock::now();
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            while (next.fetch_add(1) < checks)
                PasswordChecker::verify(hash, password);
        });
    for (std::thread &worker : workers)
        worker.join();
    return checks / secondsSince(start);
}

} // namespace

int main(int argc, char *argv[])
{
    std::size_t checks = 40;
    std::vector<unsigned> threadCounts{1, 2, 4};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--checks") {
            checks = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (arg == "--threads") {
            threadCounts.clear();
            std::stringstream list(argv[i + 1]);
            std::string item;
            while (std::getline(list, item, ','))
                threadCounts.push_back(unsigned(std::strtoul(item.c_str(), nullptr, 10)));
        }
    }
    const long baseline = peakKib();
    const std::string password = "correct horse battery staple";
    const std::string hash = PasswordFileEditor::hash(password);
    std::printf("hash: %.30s...\n", hash.c_str());

    // One check at a time: its wall time and the memory it makes the process touch
    // (making the hash touched as much already).
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
        const Clock::time_point start = Clock::now();
        if (!PasswordChecker::verify(hash, password))
            std::fprintf(stderr, "verify failed\n");
        ms.push_back(secondsSince(start) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("one check: median %.1f ms (min %.1f, max %.1f); peak memory +%ld MiB over the %ld MiB at start\n",
                ms[ms.size() / 2], ms.front(), ms.back(), (peakKib() - baseline) / 1024, baseline / 1024);

    std::printf("%8s %14s %16s %8s\n", "threads", "pool checks/s", "plain checks/s", "ratio");
    for (unsigned threads : threadCounts) {
        const double plain = plainRate(threads, checks, hash, password);
        const double pool = poolRate(threads, checks, hash, password);
        std::printf("%8u %14.1f %16.1f %8.2f\n", threads, pool, plain, pool / plain);
    }
    std::printf("peak memory of the run: +%ld MiB over the start\n", (peakKib() - baseline) / 1024);
    return 0;
}
