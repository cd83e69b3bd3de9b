/*
 * Holds the process-wide map from issued descriptors to connections under one shared_timed_mutex:
 * add and take lock it exclusively, use holds it shared, and waitIdle waits for shared holders to
 * leave.
 */
#include "registry.h"

#include <climits>

Registry &Registry::instance()
{
    static Registry *const registry = new Registry;
    return *registry;
}

int Registry::add(std::shared_ptr<Connection> connection)
{
    std::lock_guard<std::shared_timed_mutex> lock(mutex_);
    // Descriptors are not reused while the counter lasts; after wrapping,
    // skip the ones still in use.
    for (;;) {
        const int fd = next_;
        // Wrapping to 1 at INT_MAX keeps descriptors positive and avoids signed overflow.
        next_ = next_ == INT_MAX ? 1 : next_ + 1;
        if (connections_.find(fd) == connections_.end()) {
            connections_.emplace(fd, std::move(connection));
            return fd;
        }
    }
}

std::shared_ptr<Connection> Registry::take(int fd)
{
    std::lock_guard<std::shared_timed_mutex> lock(mutex_);
    const auto it = connections_.find(fd);
    if (it == connections_.end())
        return nullptr;
    auto connection = std::move(it->second);
    connections_.erase(it);
    return connection;
}

void Registry::waitIdle(std::chrono::milliseconds bound)
{
    std::unique_lock<std::shared_timed_mutex> lock(mutex_, std::defer_lock);
    // The result is ignored: after `bound` it returns whether or not the lock was won.
    lock.try_lock_for(bound);
}
