#ifndef BACKOFF_H
#define BACKOFF_H

#include <chrono>
#include <functional>

// Pauses between reconnection attempts: the first period, doubling up to the
// cap, each shortened by a random part of up to a quarter, so that many
// clients cut off together do not all come back in the same instant.
class Backoff
{
public:
    using Period = std::chrono::milliseconds;
    // A number in [0, 1); the default draws from a generator of the calling thread.
    using Random = std::function<double()>;

    static constexpr Period kFirst{1000};
    static constexpr Period kMax{30000};

    explicit Backoff(Period first = kFirst, Period max = kMax, Random random = {});

    // The periods from a setting "FIRST_MS[,MAX_MS]"; the defaults for no or a bad setting.
    static Backoff fromSetting(const char *setting, Random random = {});

    // The pause before the next attempt.
    Period next();
    // After a success the next loss starts again with the first period.
    void reset();

    Period first() const { return m_first; }
    Period max() const { return m_max; }

private:
    Period m_first;
    Period m_max;
    Period m_nominal;
    Random m_random;
};

#endif // BACKOFF_H
