// The one thread that runs every connection of the library.
#ifndef LIBWEBSOCKET_IOTHREAD_H
#define LIBWEBSOCKET_IOTHREAD_H

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

class IoThread
{
public:
    // How long the thread keeps polling after its last piece of work before
    // it sleeps; the environment variable sets it in microseconds (0: never).
    static constexpr std::chrono::microseconds kSpin{100};
    static constexpr const char *kSpinVariable = "LIBWEBSOCKET_SPIN_US";
    // A turn that wrote or read more messages than this is part of a bulk
    // flow: its pace is set by the peer or the socket, and polling after it
    // would cost CPU without making anything sooner.
    static constexpr std::size_t kLoneMessages = 4;

    // Created on first use and never destroyed: connections may still be
    // running while the process exits, and their handlers must not meet a
    // destroyed io_context during static destruction.
    static IoThread &instance();

    boost::asio::io_context &context() { return ioc_; }
    bool isCurrent() const { return std::this_thread::get_id() == threadId_.load(); }
    // True once the process is exiting; no user callback is made after that.
    bool shuttingDown() const { return shuttingDown_.load(); }
    // Io thread: whether the thread polls before it sleeps. The caller's
    // sends decide: a few at a time is a conversation, where a reply is
    // awaited; a burst, or a burst read, starts a bulk flow. (Reads alone
    // cannot end one: read as soon as they come, a flow's messages arrive
    // a few at a time too.)
    void noteWritten(std::size_t messages) { bulk_ = messages > kLoneMessages; }
    void noteRead(std::size_t messages) { bulk_ = bulk_ || messages > kLoneMessages; }
    // Makes sure the thread is stopped when the process exits; registers
    // the exit handler on the first call only.
    void registerExitHandler();

    IoThread(const IoThread &) = delete;
    IoThread &operator=(const IoThread &) = delete;

private:
    IoThread();
    void run();
    void runLoop();
    static std::chrono::microseconds spinWindow();
    static void atExit();

    boost::asio::io_context ioc_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_;
    std::atomic<bool> shuttingDown_{false};
    std::once_flag exitHandlerOnce_;
    std::mutex mutex_;
    std::condition_variable stoppedCv_;
    bool stopped_ = false;
    bool bulk_ = false; // io thread only
};

#endif
