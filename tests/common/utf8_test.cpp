/*
 * Checks Utf8::decode on the character that starts at offset 0. A valid sequence returns its byte
 * count and sets the code point. Overlong forms, surrogates, values above the top code point, bad
 * lead bytes, stray continuations and cut-short sequences return 0. The table walks the lowest and
 * highest value of each length class.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "utf8.h"

namespace {

struct Case
{
    const char *name;
    std::string text;
    std::size_t length; // 0: no character starts at the first byte
    char32_t codePoint;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Utf8Decode : public testing::TestWithParam<Case>
{
};

TEST_P(Utf8Decode, FirstCharacter)
{
    const Case &c = GetParam();
    // Preset to a value no decode can produce, so an output left unwritten shows up, as in the nul
    // row where 0 is expected.
    char32_t codePoint = 0xFFFFFFFF;
    EXPECT_EQ(Utf8::decode(c.text.data(), c.text.size(), 0, codePoint), c.length);
    // When decoding fails, the output value is not checked.
    if (c.length != 0) {
        EXPECT_EQ(codePoint, c.codePoint);
    }
}

const Case kCases[] = {
    {"ascii", "A", 1, 0x41},
    {"nul", std::string(1, '\0'), 1, 0},
    {"twoBytesLowest", "\xC2\x80", 2, 0x80},
    {"twoBytesHighest", "\xDF\xBF", 2, 0x7FF},
    {"threeBytesLowest", "\xE0\xA0\x80", 3, 0x800},
    {"chinese", "你", 3, 0x4F60},
    {"lastBeforeSurrogates", "\xED\x9F\xBF", 3, 0xD7FF},
    {"firstAfterSurrogates", "\xEE\x80\x80", 3, 0xE000},
    {"fourBytesLowest", "\xF0\x90\x80\x80", 4, 0x10000},
    {"highest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
    {"followedByMore", "\xC3\xA9xyz", 2, 0xE9},
    {"overlongTwoBytes", "\xC0\xAF", 0, 0},
    {"overlongC1Lead", "\xC1\xBF", 0, 0},
    {"overlongThreeBytes", "\xE0\x9F\xBF", 0, 0},
    {"overlongFourBytes", "\xF0\x8F\xBF\xBF", 0, 0},
    {"highSurrogate", "\xED\xA0\x80", 0, 0},
    {"lowSurrogate", "\xED\xBF\xBF", 0, 0},
    {"aboveMaximum", "\xF4\x90\x80\x80", 0, 0},
    {"fiveByteLead", "\xF8\x88\x80\x80\x80", 0, 0},
    {"leadF5", "\xF5\x80\x80\x80", 0, 0},
    {"strayContinuation", "\x80", 0, 0},
    {"truncatedAtEnd", "\xE4\xBD", 0, 0},
    {"truncatedByAscii", "\xE4" "A\xA0", 0, 0},
    {"byteFF", "\xFF", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, Utf8Decode, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(Utf8DecodeBounds, NeverReadsPastTheGivenSize)
{
    // The text goes on in memory, but the size given ends inside the character.
    const char bytes[] = "\xE4\xBD\xA0";
    char32_t codePoint = 0;
    // bytes holds all three bytes plus a terminating NUL, so only the size argument stops the
    // read: size 2 must fail and size 3 must succeed.
    EXPECT_EQ(Utf8::decode(bytes, 2, 0, codePoint), 0u);
    EXPECT_EQ(Utf8::decode(bytes, 3, 0, codePoint), 3u);
}

} // namespace
