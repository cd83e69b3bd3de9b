/*
 * Checks done() between event-loop passes, each waiting up to 50 ms for events; false once
 * `seconds` have passed.
 */
#include "loopwait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

bool LoopWait::until(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer deadline;
    deadline.start();
    while (!done()) {
        if (deadline.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}
