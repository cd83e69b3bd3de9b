#pragma once

#include <QElapsedTimer>
#include <QTimer>

// The longest gap between ticks of a 1 ms timer while it runs: how long the
// GUI thread was kept from its event loop.
class BlockMeter
{
public:
    BlockMeter();
    void start();
    double stopMs();

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};
