#pragma once

#include <functional>

// Spins the GUI thread's event loop until done() or the deadline (false).
class LoopWait
{
public:
    static bool until(const std::function<bool()> &done, int seconds = 600);
};
