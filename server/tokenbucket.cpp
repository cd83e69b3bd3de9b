/*
 * Rate-limiter state: `take` first refills by elapsed time times `rate`, capped at `burst`, and
 * then spends one whole token.
 */
#include "tokenbucket.h"

#include <algorithm>

TokenBucket::TokenBucket(double rate, double burst, Clock::time_point now)
    : rate_(rate)
    , burst_(burst)
    , tokens_(burst)
    , last_(now)
{
}

bool TokenBucket::take(Clock::time_point now)
{
    refill(now);
    if (tokens_ < 1)
        return false;
    tokens_ -= 1;
    return true;
}

void TokenBucket::setLimit(double rate, double burst)
{
    rate_ = rate;
    burst_ = burst;
    // Lowering the burst trims the tokens held, while raising it adds none.
    tokens_ = std::min(tokens_, burst_);
}

void TokenBucket::refill(Clock::time_point now)
{
    // A clock that went back (or a first call) adds nothing.
    if (now > last_) {
        // For example, a rate of 2 over 0.25 s adds 0.5 token.
        tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
        last_ = now;
    }
}
