/*
 * Keeps, for each stage, one steady-clock time per round trip in a vector sized up front, plus an
 * atomic count of written slots. mark() writes the slot before it publishes the count. complete()
 * and median() therefore read only rounds that every stage has finished, and they leave out the
 * first kWarmUp of those.
 */
#include "stagelog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {
constexpr std::size_t kWarmUp = 100;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}
} // namespace

StageLog::StageLog(std::size_t rounds)
{
    for (auto &stamps : at_)
        stamps.resize(rounds);
}

void StageLog::mark(Stage stage)
{
    const std::size_t i = count_[stage].load(std::memory_order_relaxed);
    // Marks beyond the rounds given to the constructor are dropped; the vectors never grow.
    if (i >= at_[stage].size())
        return;
    at_[stage][i] = nowNs();
    count_[stage].store(i + 1, std::memory_order_release);
}

std::size_t StageLog::complete() const
{
    std::size_t n = at_[0].size();
    for (const auto &count : count_)
        n = std::min(n, count.load(std::memory_order_acquire));
    return n;
}

long long StageLog::median(Stage from, Stage to) const
{
    const std::size_t n = complete();
    if (n <= kWarmUp)
        return 0;
    std::vector<long long> spans;
    spans.reserve(n - kWarmUp);
    for (std::size_t i = kWarmUp; i < n; ++i)
        spans.push_back(at_[to][i] - at_[from][i]);
    // With an even count this takes the upper middle: for 4 spans, index 2.
    std::nth_element(spans.begin(), spans.begin() + spans.size() / 2, spans.end());
    return spans[spans.size() / 2];
}

std::string StageLog::summary() const
{
    char line[160];
    // Printed in microseconds; a column is 0.0 when no more than kWarmUp rounds are complete.
    std::snprintf(line, sizeof line, "%12.1f %12.1f %12.1f %12.1f",
                  median(Sent, ServerHas) / 1e3, median(ServerHas, ReplyIn) / 1e3,
                  median(ReplyIn, CallerHas) / 1e3, median(Sent, CallerHas) / 1e3);
    return line;
}
