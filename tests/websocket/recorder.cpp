/*
 * Stores, under one mutex, what the websocket library's callbacks report for each connection fd,
 * and lets test threads wait for it on a condition variable. onData files close reports under
 * endings_ and all other data under messages_, then runs the hook; onClose counts closes. The wait
 * methods return whatever arrived by the scaled deadline, and ending decodes the first close
 * report.
 */
#include "recorder.h"

#include "testtime.h"

#include <chrono>

Recorder &Recorder::instance()
{
    // Never destroyed: the library's thread may still report a close while
    // the test program's statics are being destroyed.
    static Recorder *const recorder = new Recorder;
    return *recorder;
}

int Recorder::onData(int fd, WebsocketData_Type kind, char *data, unsigned int len)
{
    Recorder &r = instance();
    Received item{kind, std::string(data, len), std::this_thread::get_id()};
    // The hook is copied under the lock and called after it, so a hook may call back into the
    // Recorder without deadlocking on mutex_.
    std::function<void(int, const Received &)> hook;
    {
        std::lock_guard<std::mutex> lock(r.mutex_);
        if (kind == WS_KIND_CLOSE) {
            r.endings_[fd].push_back(item.data);
        } else {
            r.messages_[fd].push_back(item);
            hook = r.hook_;
        }
    }
    r.changed_.notify_all();
    if (hook)
        hook(fd, item);
    return 0;
}

int Recorder::onClose(int fd)
{
    Recorder &r = instance();
    {
        std::lock_guard<std::mutex> lock(r.mutex_);
        ++r.closes_[fd];
    }
    r.changed_.notify_all();
    return 0;
}

void Recorder::setHook(std::function<void(int, const Received &)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<Received> Recorder::waitMessages(int fd, std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(TestTime::ms(timeoutMs)),
                      [&] { return messages_[fd].size() >= count; });
    return messages_[fd];
}

int Recorder::waitCloses(int fd, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(TestTime::ms(timeoutMs)), [&] { return closes_[fd] > 0; });
    return closes_[fd];
}

std::vector<Received> Recorder::messages(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_[fd];
}

int Recorder::closes(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_[fd];
}

Ending Recorder::ending(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<std::string> &reports = endings_[fd];
    // reports counts every close report, including ones too short to decode.
    Ending e{-1, std::string(), static_cast<int>(reports.size())};
    if (!reports.empty() && reports.front().size() >= 2) {
        const std::string &first = reports.front();
        // The first two bytes hold the close code, high byte first: 0x03 0xE8 gives 1000, and the
        // remaining bytes are the reason.
        e.code = static_cast<unsigned char>(first[0]) << 8 | static_cast<unsigned char>(first[1]);
        e.reason = first.substr(2);
    }
    return e;
}
