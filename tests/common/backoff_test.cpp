/*
 * Checks Backoff's pause sequence by calling next() repeatedly and comparing each pause, in
 * milliseconds, with a table. An injected draw function fixes the jitter: a draw of 0 gives the
 * plain doubling periods, and larger draws shorten each pause. After each jitter row, reset() must
 * start the sequence over. The last test keeps the default draw and only checks the bounds of its
 * pauses.
 */
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "backoff.h"

namespace {

// Advances the given backoff count times and records each pause in milliseconds, so the result is
// the sequence from the backoff's current state onward.
std::vector<long> firstPauses(Backoff &backoff, size_t count)
{
    std::vector<long> got;
    for (size_t i = 0; i < count; ++i)
        got.push_back(long(backoff.next().count()));
    return got;
}

// The periods a setting gives, without jitter.
struct SettingCase
{
    const char *name;
    const char *setting;
    std::vector<long> periods; // the first ones, in milliseconds
};

void PrintTo(const SettingCase &c, std::ostream *os)
{
    *os << c.name;
}

class Settings : public testing::TestWithParam<SettingCase>
{
};

TEST_P(Settings, DoubleUpToTheCap)
{
    const SettingCase &c = GetParam();
    // A draw of 0 removes jitter, so the table can list the nominal periods exactly.
    Backoff backoff = Backoff::fromSetting(c.setting, [] { return 0.0; });
    EXPECT_EQ(firstPauses(backoff, c.periods.size()), c.periods);
}

// Doubles from 1000 ms; the step after 16000 would be 32000, so it is held at 30000.
const std::vector<long> kDefault = {1000, 2000, 4000, 8000, 16000, 30000, 30000};

// Each malformed, non-positive or over-a-day row expects the default. The 30,100 row shows the cap
// clipping a step: 30, 60, then 120 becomes 100.
const SettingCase kSettings[] = {
    {"noSetting", nullptr, kDefault},
    {"firstAndCap", "50,200", {50, 100, 200, 200}},
    {"capNotAPowerOfTwo", "30,100", {30, 60, 100, 100}},
    {"firstOnlyKeepsDefaultCap", "20000", {20000, 30000, 30000}},
    {"capBelowFirstIsFirst", "500,100", {500, 500}},
    {"empty", "", kDefault},
    {"zero", "0,100", kDefault},
    {"negative", "-5", kDefault},
    {"trailingText", "50ms", kDefault},
    {"missingCap", "50,", kDefault},
    {"overADay", "99999999999", kDefault},
};

INSTANTIATE_TEST_SUITE_P(Table, Settings, testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<SettingCase> &info) { return info.param.name; });

// Pauses with a given random draw; reset starts over.
struct JitterCase
{
    const char *name;
    long first;
    long max;
    double random;
    std::vector<long> periods;
};

void PrintTo(const JitterCase &c, std::ostream *os)
{
    *os << c.name;
}

class Jitter : public testing::TestWithParam<JitterCase>
{
};

TEST_P(Jitter, ShortensByUpToAQuarter)
{
    const JitterCase &c = GetParam();
    const double random = c.random;
    Backoff backoff(Backoff::Period(c.first), Backoff::Period(c.max), [random] { return random; });
    EXPECT_EQ(firstPauses(backoff, c.periods.size()), c.periods);
    // reset() must return to the first period, with the same draw applied.
    backoff.reset();
    EXPECT_EQ(long(backoff.next().count()), c.periods.front());
}

// The expected values imply rounding up: 1500 × (1 − 0.25 × 0.999999) ≈ 1125.0004 is listed as
// 1126. A draw of 7 acts as 1, giving 100 × 0.75 = 75, and a first period of 0 starts at 1.
const JitterCase kJitter[] = {
    {"noJitter", 1500, 30000, 0.0, {1500, 3000, 6000, 12000, 24000, 30000, 30000}},
    {"mostJitter", 1500, 30000, 0.999999, {1126, 2251, 4501, 9001, 18001, 22501, 22501}},
    {"randomOutOfRangeIsClamped", 100, 400, 7.0, {75, 150, 300, 300}},
    {"capBelowFirst", 500, 100, 0.0, {500, 500}},
    {"tinyPeriodsNever0", 1, 2, 0.9, {1, 2, 2}},
    {"zeroFirstIsOne", 0, 4, 0.0, {1, 2, 4}},
    {"capNearIntMax", 1, 2147483647, 0.0, {1, 2, 4}},
};

INSTANTIATE_TEST_SUITE_P(Table, Jitter, testing::ValuesIn(kJitter),
                         [](const testing::TestParamInfo<JitterCase> &info) { return info.param.name; });

TEST(BackoffDefault, DrawsJitterWithinAQuarter)
{
    // The default draw is random: every pause lies between three quarters
    // of the nominal period and the period itself.
    Backoff backoff(Backoff::Period(4000), Backoff::Period(4000));
    for (int i = 0; i < 200; ++i) {
        const long pause = long(backoff.next().count());
        EXPECT_GE(pause, 3000);
        EXPECT_LE(pause, 4000);
    }
}

} // namespace
