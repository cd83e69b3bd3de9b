#ifndef MEDIANMS_H
#define MEDIANMS_H

#include <algorithm>
#include <functional>
#include <vector>

#include <QElapsedTimer>

// The median of `repeats` timed runs in milliseconds, after one untimed run
// that warms caches and the font engine.
inline double medianMs(int repeats, const std::function<void()> &run)
{
    run();
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

#endif // MEDIANMS_H
