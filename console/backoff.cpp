/*
 * Produces the pauses between reconnection attempts: next hands out the stored period and doubles
 * it for the following call, clamped to the cap, while fromSetting reads both periods from a text
 * setting.
 */
#include "backoff.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// kMax is passed by reference to std::max, so these definitions are needed before C++17.
constexpr Backoff::Period Backoff::kFirst;
constexpr Backoff::Period Backoff::kMax;

namespace {
// A whole number of milliseconds, at least 1 and at most a day, ending at `end`.
bool readPeriod(const char *&at, char end, long &ms)
{
    // strtol alone would accept leading spaces and signs; requiring a digit first rejects them.
    if (*at < '0' || *at > '9')
        return false;
    char *stop = nullptr;
    errno = 0;
    ms = std::strtol(at, &stop, 10);
    if (errno != 0 || *stop != end || ms < 1 || ms > 86400000L)
        return false;
    at = stop;
    return true;
}
} // namespace

// Raising the cap to at least first keeps the periods from ever shrinking.
Backoff::Backoff(Period first, Period max)
    : m_first(first)
    , m_max(std::max(first, max))
    , m_next(first)
{
}

Backoff Backoff::fromSetting(const char *setting)
{
    if (setting == nullptr)
        return Backoff();
    const char *at = setting;
    long first = 0;
    // A single number keeps the 30000 cap unless it is larger: "5000" gives 5000, 10000, 20000,
    // 30000.
    if (readPeriod(at, '\0', first))
        return Backoff(Period(first), std::max(Period(first), kMax));
    at = setting;
    long max = 0;
    // ++at steps over the comma; "500,abc" gives the defaults.
    if (!readPeriod(at, ',', first) || !readPeriod(++at, '\0', max))
        return Backoff();
    return Backoff(Period(first), Period(max));
}

Backoff::Period Backoff::next()
{
    const Period now = m_next;
    m_next = std::min(m_next * 2, m_max);
    return now;
}
