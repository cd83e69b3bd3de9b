/*
 * Keeps one process-wide Timeouts value behind a mutex; current returns a copy under the lock, and
 * overrideForTests replaces it.
 */
#include "timeouts.h"

#include <mutex>

namespace {

std::mutex &guard()
{
    static std::mutex *const m = new std::mutex;
    return *m;
}

Timeouts &stored()
{
    static Timeouts *const t = new Timeouts;
    return *t;
}

} // namespace

Timeouts Timeouts::current()
{
    std::lock_guard<std::mutex> lock(guard());
    return stored();
}

void Timeouts::overrideForTests(const Timeouts &t)
{
    std::lock_guard<std::mutex> lock(guard());
    stored() = t;
}
