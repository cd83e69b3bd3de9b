/*
 * Checks PeerText::sanitize on a table of inputs and expected outputs. C0 controls other than tab
 * and line feed, DEL, and C1 controls become R, whether the C1 comes as a two-byte UTF-8 form or a
 * stray byte. Printable text in any script must pass through byte for byte.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "peertext.h"

namespace {

struct Case
{
    const char *name;
    std::string in;
    std::string out;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class PeerTextSanitize : public testing::TestWithParam<Case>
{
};

TEST_P(PeerTextSanitize, ReplacesControlsOnly)
{
    EXPECT_EQ(PeerText::sanitize(GetParam().in), GetParam().out);
}

// The replacement the sanitizer writes for each control or broken byte.
const std::string R = "\xEF\xBF\xBD";

// In truncatedSequenceAtEnd the two leftover bytes of a cut-off three-byte sequence each give
// their own R, so the output has two.
const Case kCases[] = {
    {"plain", "hello, world", "hello, world"},
    {"tabAndLineFeedStay", "a\tb\nc", "a\tb\nc"},
    {"carriageReturn", "a\rb", "a" + R + "b"},
    {"escape", "\x1b[31mred", R + "[31mred"},
    {"bellAndBackspace", "\a\b", R + R},
    {"nul", std::string("a\0b", 3), "a" + R + "b"},
    {"del", "a\x7f", "a" + R},
    {"c1AsUtf8", "a\xC2\x9B" "1m\xC2\x80", "a" + R + "1m" + R},
    {"latin1AfterC1Range", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
    {"strayC1Byte", "a\x9b" "2J", "a" + R + "2J"},
    {"chineseKept", "你好，世界。说", "你好，世界。说"},
    {"fourByteKept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"truncatedSequenceAtEnd", "a\xE4\x96", "a" + R + R},
    {"empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, PeerTextSanitize, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
