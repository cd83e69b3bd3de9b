/*
 * Keeps the server's sessions under one mutex in two maps: `sessions_` holds a strong reference
 * from `enter` until `leave`, and `alive_` holds a weak one until `gone` removes it when the
 * session is destroyed. `closeAll` marks the registry closing, copies the held sessions and calls
 * `shutdown` on each, and the last `leave` after that runs the stored `whenEmpty` callback.
 * `forgetAll` does not wait: it drops the callback, takes over the strong map and asks every
 * session still alive to drop its handlers before the references are released. Calls into sessions
 * and into the callback happen after the lock is released, so they can call back into the registry
 * without deadlocking on the non-recursive mutex.
 */
#include "sessionregistry.h"

#include <vector>

#include "session.h"

bool SessionRegistry::enter(const std::shared_ptr<Session> &session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Refusing here means no session can join after `closeAll` has taken its copy and so miss the
    // shutdown.
    if (closing_)
        return false;
    sessions_.emplace(session.get(), session);
    alive_.emplace(session.get(), session);
    return true;
}

void SessionRegistry::leave(const Session *session)
{
    std::shared_ptr<Session> held;
    std::function<void()> whenEmpty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = sessions_.find(session);
        // A second `leave` for the same session finds nothing and returns at once.
        if (it == sessions_.end())
            return;
        // Moved out of the map rather than destroyed with the entry, so that a last owner is
        // destroyed only after the lock scope ends.
        held = std::move(it->second);
        sessions_.erase(it);
        // The callback is swapped out, so it runs at most once, and any later `leave` finds
        // `whenEmpty_` empty.
        if (closing_ && sessions_.empty())
            whenEmpty.swap(whenEmpty_);
    }
    if (whenEmpty)
        whenEmpty();
    // `held` may be the last owner: let it go outside the lock.
}

void SessionRegistry::gone(const Session *session)
{
    // The weak entry goes only here, so `forgetAll` can still reach a session that has left but is
    // not yet destroyed.
    leave(session);
    std::lock_guard<std::mutex> lock(mutex_);
    alive_.erase(session);
}

void SessionRegistry::closeAll(std::function<void()> whenEmpty)
{
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        // With nothing held, the callback stays in the local and runs at once below, outside the
        // lock.
        if (!sessions_.empty()) {
            whenEmpty_ = std::move(whenEmpty);
            all.reserve(sessions_.size());
            for (const auto &entry : sessions_)
                all.push_back(entry.second);
        }
    }
    if (all.empty()) {
        if (whenEmpty)
            whenEmpty();
        return;
    }
    // The last session to call `leave` runs `whenEmpty`, which may happen inside this loop or
    // later.
    for (const auto &session : all)
        session->shutdown();
}

bool SessionRegistry::closing() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closing_;
}

void SessionRegistry::forgetAll()
{
    std::unordered_map<const Session *, std::shared_ptr<Session>> all;
    std::vector<std::shared_ptr<Session>> alive;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        // Cleared so that no later `leave` runs a callback after the registry was forgotten.
        whenEmpty_ = nullptr;
        // After the swap, `leave` finds nothing, so the strong references are released only here,
        // outside the lock.
        all.swap(sessions_);
        for (const auto &entry : alive_) {
            // Entries that can no longer be locked belong to sessions whose destruction has
            // already begun, and they are skipped.
            if (auto session = entry.second.lock())
                alive.push_back(std::move(session));
        }
    }
    // The strong references in `alive` keep every session in existence for the whole loop.
    for (const auto &session : alive)
        session->dropHandlers();
    alive.clear();
    // Sessions call `leave` as they go; the map is empty by then.
    all.clear();
}

std::size_t SessionRegistry::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}
