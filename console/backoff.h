#ifndef BACKOFF_H
#define BACKOFF_H

#include <chrono>

// Waits between reconnection attempts: the first period, then doubling up to the cap.
class Backoff
{
public:
    using Period = std::chrono::milliseconds;

    static constexpr Period kFirst{1000};
    static constexpr Period kMax{30000};

    explicit Backoff(Period first = kFirst, Period max = kMax);

    // The periods from a setting "FIRST_MS[,MAX_MS]"; the defaults for no or a bad setting.
    static Backoff fromSetting(const char *setting);

    Period next();
    Period first() const { return m_first; }
    Period max() const { return m_max; }

private:
    Period m_first;
    Period m_max;
    Period m_next;
};

#endif // BACKOFF_H
