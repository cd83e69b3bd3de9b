// Maps the descriptors handed to callers to their connections.
#ifndef LIBWEBSOCKET_REGISTRY_H
#define LIBWEBSOCKET_REGISTRY_H

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

class Connection;

class Registry
{
public:
    // Never destroyed, for the same reason as the io thread.
    static Registry &instance();

    // Issues the next free descriptor (1, 2, 3, ...).
    int add(std::shared_ptr<Connection> connection);
    // Runs `use` on the connection (nullptr when unknown) while the
    // descriptor cannot be taken, so the registry's reference outlives the
    // call and no caller's thread ever drops the last one.
    template<class F>
    auto use(int fd, F &&use) const
    {
        std::shared_lock<std::shared_timed_mutex> lock(mutex_);
        const auto it = connections_.find(fd);
        return use(it == connections_.end() ? nullptr : it->second.get());
    }
    // Removes the descriptor and hands back its connection, if any.
    std::shared_ptr<Connection> take(int fd);
    // Waits, at most `bound`, until no other thread is inside use(); the
    // caller has already made later calls refuse.
    void waitIdle(std::chrono::milliseconds bound);

private:
    Registry() = default;

    mutable std::shared_timed_mutex mutex_;
    std::unordered_map<int, std::shared_ptr<Connection>> connections_;
    int next_ = 1;
};

#endif
