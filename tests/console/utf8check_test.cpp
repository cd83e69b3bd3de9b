/*
 * Checks Utf8Check::isValid on a table of byte strings. Control bytes and NUL count as valid, and
 * so do the smallest two-, three- and four-byte forms, the edges on each side of the surrogate
 * range and the highest code point. Lone continuation bytes, overlong forms, surrogates, values
 * above the maximum, lead bytes F5 and FF, truncated sequences and Latin-1 text are rejected.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "utf8check.h"

namespace {

struct Case
{
    const char *name;
    std::string bytes;
    bool valid;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Bytes : public testing::TestWithParam<Case>
{
};

TEST_P(Bytes, AreWellFormedUtf8OrNot)
{
    EXPECT_EQ(Utf8Check::isValid(GetParam().bytes), GetParam().valid);
}

// Cases that hold a NUL are built with an explicit length so the NUL and the bytes after it are
// tested.
const Case kCases[] = {
    {"empty", "", true},
    {"ascii", "toall;hello", true},
    {"controlsAreValid", std::string("a\x01\x7f\0b", 5), true},
    {"chinese", "你好", true},
    {"twoByteSmallest", "\xC2\x80", true},
    {"threeByteSmallest", "\xE0\xA0\x80", true},
    {"lastBeforeSurrogates", "\xED\x9F\xBF", true},
    {"afterSurrogates", "\xEE\x80\x80", true},
    {"fourByte", "\xF0\x9F\x98\x80", true},
    {"highest", "\xF4\x8F\xBF\xBF", true},
    {"loneContinuation", "a\x80", false},
    {"overlongTwoByte", "\xC0\xAF", false},
    {"overlongC1", "\xC1\xBF", false},
    {"overlongThreeByte", "\xE0\x9F\xBF", false},
    {"overlongFourByte", "\xF0\x8F\xBF\xBF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"aboveMax", "\xF4\x90\x80\x80", false},
    {"leadF5", "\xF5\x80\x80\x80", false},
    {"byteFF", "\xFF", false},
    {"truncatedAtEnd", "ab\xE4\xBD", false},
    {"truncatedBeforeAscii", "\xE4\xBD" "a", false},
    {"latin1", "caf\xE9", false},
};

INSTANTIATE_TEST_SUITE_P(Table, Bytes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
