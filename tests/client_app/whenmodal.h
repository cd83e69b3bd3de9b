#ifndef WHENMODAL_H
#define WHENMODAL_H

#include <functional>

#include <QApplication>
#include <QTimer>

// Runs act on the next modal window of type W once it is up; bounded, so a
// window that never comes fails the test's own check instead of hanging.
template <class W>
void whenModal(std::function<void(W *)> act, int triesLeft = 1000)
{
    QTimer::singleShot(10, [act, triesLeft] {
        if (auto *w = qobject_cast<W *>(QApplication::activeModalWidget()))
            act(w);
        else if (triesLeft > 0)
            whenModal<W>(act, triesLeft - 1);
    });
}

#endif // WHENMODAL_H
