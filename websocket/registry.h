// Maps the descriptors handed to callers to their connections.
#ifndef LIBWEBSOCKET_REGISTRY_H
#define LIBWEBSOCKET_REGISTRY_H

#include <memory>
#include <mutex>
#include <unordered_map>

class Connection;

class Registry
{
public:
    // Never destroyed, for the same reason as the io thread.
    static Registry &instance();

    // Issues the next free descriptor (1, 2, 3, ...).
    int add(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> find(int fd) const;
    // Removes the descriptor and hands back its connection, if any.
    std::shared_ptr<Connection> take(int fd);

private:
    Registry() = default;

    mutable std::mutex mutex_;
    std::unordered_map<int, std::shared_ptr<Connection>> connections_;
    int next_ = 1;
};

#endif
