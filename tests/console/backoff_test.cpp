/*
 * Runs the settings table against the one-argument Backoff::fromSetting. The rows expect the exact
 * doubling periods, so pauses from that form are not shortened. Each malformed, non-positive or
 * over-a-day setting must give the default 1000 ms start and 30000 ms cap.
 */
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "backoff.h"

namespace {

struct Case
{
    const char *name;
    const char *setting;
    std::vector<long> periods; // the first ones, in milliseconds
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Periods : public testing::TestWithParam<Case>
{
};

TEST_P(Periods, DoubleUpToTheCap)
{
    const Case &c = GetParam();
    Backoff backoff = Backoff::fromSetting(c.setting);
    std::vector<long> got;
    // Each next() call advances the backoff; the pauses are collected in order as millisecond
    // counts.
    for (size_t i = 0; i < c.periods.size(); ++i)
        got.push_back(long(backoff.next().count()));
    EXPECT_EQ(got, c.periods);
}

const std::vector<long> kDefault = {1000, 2000, 4000, 8000, 16000, 30000, 30000};

const Case kCases[] = {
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

INSTANTIATE_TEST_SUITE_P(Table, Periods, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
