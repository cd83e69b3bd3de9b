#include "testtime.h"

#include <climits>
#include <cstdlib>

double TestTime::scale()
{
    static const double value = [] {
        const char *text = std::getenv("MIVO_TEST_TIME_SCALE");
        const double parsed = text ? std::strtod(text, nullptr) : 1.0;
        // Garbage or a shrinking factor leaves the bounds as they are.
        return parsed >= 1.0 && parsed <= 100.0 ? parsed : 1.0;
    }();
    return value;
}

int TestTime::ms(int baseMs)
{
    const double scaled = baseMs * scale();
    return scaled >= INT_MAX ? INT_MAX : static_cast<int>(scaled);
}
