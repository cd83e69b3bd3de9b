#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "terminaltext.h"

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

class TerminalTextSanitize : public testing::TestWithParam<Case>
{
};

TEST_P(TerminalTextSanitize, KeepsPrintableTextOnly)
{
    EXPECT_EQ(TerminalText::sanitize(GetParam().in), GetParam().out);
}

const std::string R = "\xEF\xBF\xBD";

const Case kCases[] = {
    {"empty", "", ""},
    {"plain", "hello, world", "hello, world"},
    {"tabAndLineFeedStay", "a\tb\nc", "a\tb\nc"},
    {"carriageReturn", "a\rb", "a" + R + "b"},
    {"escapeSequence", "\x1b[2J", R + "[2J"},
    {"nul", std::string("a\0b", 3), "a" + R + "b"},
    {"unitSeparator", "\x1f", R},
    {"space", " ", " "},
    {"del", "a\x7f", "a" + R},
    {"c1AsUtf8", "\xC2\x80\xC2\x9B\xC2\x9F", R + R + R},
    {"justAfterC1", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
    {"chinese", "你好，世界。说", "你好，世界。说"},
    {"fourBytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"strayC1Byte", "a\x9b" "2J", "a" + R + "2J"},
    {"strayContinuations", "\x80\xBF", R + R},
    {"overlongSlash", "\xC0\xAF", R + R},
    {"overlongEscape", "\xC0\x9B", R + R},
    {"overlongThreeBytes", "\xE0\x80\x9B", R + R + R},
    {"surrogate", "\xED\xA0\x80", R + R + R},
    {"aboveMaximum", "\xF4\x90\x80\x80", R + R + R + R},
    {"truncatedAtEnd", "a\xE4\xBD", "a" + R + R},
    {"truncatedBeforeText", "\xE4\xBD" "b", R + R + "b"},
    {"latin1", "caf\xE9!", "caf" + R + "!"},
    {"byteFF", "\xFF", R},
};

INSTANTIATE_TEST_SUITE_P(Table, TerminalTextSanitize, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
