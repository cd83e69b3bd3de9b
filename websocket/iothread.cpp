#include "iothread.h"

#include "registry.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <sched.h>

#include <openssl/ssl.h>

IoThread &IoThread::instance()
{
    static IoThread *const io = new IoThread;
    return *io;
}

IoThread::IoThread()
    : ioc_(1), work_(boost::asio::make_work_guard(ioc_))
{
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
}

void IoThread::run()
{
    threadId_ = std::this_thread::get_id();
    // Handlers catch their own errors; this loop only keeps the thread alive
    // should one slip through anyway.
    for (;;) {
        try {
            runLoop();
            break;
        } catch (...) {
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    stoppedCv_.notify_all();
}

std::chrono::microseconds IoThread::spinWindow()
{
    // Spinning only pays when another CPU runs the peer of this thread (the
    // caller waiting for a reply); on one CPU it would only delay the caller.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2)
        return std::chrono::microseconds(0);
    const char *value = std::getenv(kSpinVariable);
    if (!value || !*value)
        return kSpin;
    char *end = nullptr;
    const long us = std::strtol(value, &end, 10);
    if (*end || us < 0)
        return kSpin;
    return std::chrono::microseconds(std::min(us, 10000L));
}

void IoThread::runLoop()
{
    const std::chrono::microseconds spin = spinWindow();
    if (spin.count() == 0)
        return static_cast<void>(ioc_.run());
    // After a lone message the thread polls for a little while before it
    // sleeps: a reply or the caller's next send that comes within that time
    // is taken without the cost of waking a sleeping thread, which is most of
    // a round trip's time. Quiet connections and bulk flows do not poll.
    using Clock = std::chrono::steady_clock;
    Clock::time_point until = Clock::now() + spin;
    while (!ioc_.stopped()) {
        if (ioc_.poll() > 0) {
            until = bulk_ ? Clock::time_point() : Clock::now() + spin;
        } else if (Clock::now() >= until) {
            // Sleeps until the next handler is ready.
            if (ioc_.run_one() > 0)
                until = bulk_ ? Clock::time_point() : Clock::now() + spin;
        }
    }
}

void IoThread::registerExitHandler()
{
    // Once per process: the handler stops the thread and waits for it, which
    // needs doing only once however many connections there were.
    // OpenSSL frees its state at exit too; set up before this handler is
    // registered, its own runs after this one, once nothing here uses it.
    std::call_once(exitHandlerOnce_, [] {
        OPENSSL_init_ssl(0, nullptr);
        std::atexit(&IoThread::atExit);
    });
}

void IoThread::atExit()
{
    IoThread &io = instance();
    if (io.shuttingDown_.exchange(true))
        return;
    // OpenSSL's exit handler runs next: no send on another thread may still
    // be using it (masking keys) by then; later sends are refused.
    Registry::instance().waitIdle(std::chrono::seconds(2));
    if (io.isCurrent())
        return;
    io.ioc_.stop();
    // A user callback that never returns must not hold up the exit for ever.
    std::unique_lock<std::mutex> lock(io.mutex_);
    if (!io.stoppedCv_.wait_for(lock, std::chrono::seconds(2), [&io] { return io.stopped_; }))
        return;
    lock.unlock();
    // The thread's own OpenSSL state (its random generators) is freed as the
    // thread ends; that must happen before OpenSSL's exit handler runs.
    io.thread_.join();
}
