#include "iothread.h"

#include "registry.h"

#include <chrono>
#include <cstdlib>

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
            ioc_.run();
            break;
        } catch (...) {
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    stoppedCv_.notify_all();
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
