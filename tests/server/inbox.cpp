#include "inbox.h"

#include "testtime.h"

#include <chrono>

Inbox &Inbox::instance()
{
    // Never destroyed: the library's thread may still report a close while
    // the test program's statics are being destroyed.
    static Inbox *const inbox = new Inbox;
    return *inbox;
}

int Inbox::onData(int fd, WebsocketData_Type kind, char *data, unsigned int len)
{
    if (kind != WS_KIND_TEXT)
        return 0;
    Inbox &inbox = instance();
    {
        std::lock_guard<std::mutex> lock(inbox.mutex_);
        inbox.texts_[fd].emplace_back(data, len);
    }
    inbox.changed_.notify_all();
    return 0;
}

int Inbox::onClose(int fd)
{
    Inbox &inbox = instance();
    {
        std::lock_guard<std::mutex> lock(inbox.mutex_);
        ++inbox.closes_[fd];
    }
    inbox.changed_.notify_all();
    return 0;
}

bool Inbox::next(int fd, std::string &text, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(TestTime::ms(timeoutMs)), [&] { return !texts_[fd].empty(); }))
        return false;
    text = std::move(texts_[fd].front());
    texts_[fd].pop_front();
    return true;
}

bool Inbox::waitClosed(int fd, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(TestTime::ms(timeoutMs)), [&] { return closes_[fd] > 0; });
}

int Inbox::closes(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_[fd];
}
