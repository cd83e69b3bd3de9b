/*
 * Each 1 ms tick keeps the longest gap since the previous tick, in nanoseconds, then restarts the
 * clock.
 */
#include "blockmeter.h"

#include <algorithm>

BlockMeter::BlockMeter()
{
    m_timer.setInterval(1);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        m_longest = std::max(m_longest, m_clock.nsecsElapsed());
        m_clock.restart();
    });
}

void BlockMeter::start()
{
    m_longest = 0;
    m_clock.start();
    m_timer.start();
}

double BlockMeter::stopMs()
{
    m_timer.stop();
    // The gap still open at stop counts too.
    m_longest = std::max(m_longest, m_clock.nsecsElapsed());
    return double(m_longest) / 1e6;
}
