#ifndef TOKENBUCKET_H
#define TOKENBUCKET_H

#include <chrono>

// A rate with bursts: up to `burst` tokens, refilled at `rate` a second; each
// request takes one. A bucket starts full.
class TokenBucket
{
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket() = default;
    TokenBucket(double rate, double burst, Clock::time_point now);

    // Takes a token if one is there.
    bool take(Clock::time_point now);
    // New bounds, keeping the tokens held (up to the new burst).
    void setLimit(double rate, double burst);

private:
    void refill(Clock::time_point now);

    double rate_ = 0;
    double burst_ = 0;
    double tokens_ = 0;
    Clock::time_point last_;
};

#endif // TOKENBUCKET_H
