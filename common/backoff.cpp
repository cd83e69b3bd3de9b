/*
 * Works out the pauses between reconnection attempts. Each next() call returns the current nominal
 * period, shortened by a random part of up to a quarter, and then doubles the nominal period up to
 * the cap. reset() goes back to the first period. The random source is a per-thread generator
 * unless the caller passes one in. fromSetting reads "FIRST" or "FIRST,MAX" in milliseconds.
 */
#include "backoff.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

// std::max takes its arguments by reference, so these static constexpr members need definitions
// outside the class.
constexpr Backoff::Period Backoff::kFirst;
constexpr Backoff::Period Backoff::kMax;

namespace {
// A whole number of milliseconds, at least 1 and at most a day, ending at `end`.
bool readPeriod(const char *&at, char end, long &ms)
{
    if (*at < '0' || *at > '9')
        return false;
    char *stop = nullptr;
    errno = 0;
    ms = std::strtol(at, &stop, 10);
    // This rejects overflow, any trailing character other than `end`, and values outside 1 to
    // 86400000.
    if (errno != 0 || *stop != end || ms < 1 || ms > 86400000L)
        return false;
    at = stop;
    return true;
}

double drawFromThisThread()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}
} // namespace

Backoff::Backoff(Period first, Period max, Random random)
    : m_first(std::max(Period(1), first))
    , m_max(std::max(m_first, max))
    , m_nominal(m_first)
    , m_random(random ? std::move(random) : Random(drawFromThisThread))
{
}

Backoff Backoff::fromSetting(const char *setting, Random random)
{
    if (setting == nullptr)
        return Backoff(kFirst, kMax, std::move(random));
    const char *at = setting;
    long first = 0;
    // A lone value sets only the first period: "5000" gives a first of 5000 and a max of 30000.
    if (readPeriod(at, '\0', first))
        return Backoff(Period(first), std::max(Period(first), kMax), std::move(random));
    at = setting;
    long max = 0;
    if (!readPeriod(at, ',', first) || !readPeriod(++at, '\0', max))
        return Backoff(kFirst, kMax, std::move(random));
    return Backoff(Period(first), Period(max), std::move(random));
}

Backoff::Period Backoff::next()
{
    const Period nominal = m_nominal;
    // Comparing against half of max keeps the doubling from overflowing. With 1000 and 30000 the
    // nominal periods run 1000, 2000, 4000, 8000, 16000, then 30000.
    m_nominal = nominal > m_max / 2 ? m_max : nominal * 2;
    const double u = std::min(std::max(m_random(), 0.0), 1.0);
    // With u = 1 and a nominal of 8000, this returns 8000 - 2000 = 6000.
    return std::max(Period(1), nominal - Period(Period::rep(u * double(nominal.count()) / 4)));
}

void Backoff::reset()
{
    m_nominal = m_first;
}
