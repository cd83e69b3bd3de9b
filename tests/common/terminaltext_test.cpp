/*
 * Checks TerminalText::sanitize, which keeps printable UTF-8 text, tab and line feed. It puts the
 * replacement sequence R in place of control characters, bidirectional embedding, override and
 * isolate characters, and malformed bytes. Each row gives an input and the exact expected output.
 */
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

// The three bytes that stand in for each refused character or byte.
const std::string R = "\xEF\xBF\xBD";

// A well-formed but refused character becomes one R however many bytes it has; in c1AsUtf8, six
// bytes give three R. Malformed input is replaced byte by byte, so an overlong three-byte sequence
// gives three R and a truncated one gives one R per byte present.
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
    // Bidirectional controls: after U+202E, "txt.exe" would read "exe.txt".
    {"rightToLeftOverride", "a\xE2\x80\xAEtxt.exe", "a" + R + "txt.exe"},
    {"embeddingsAndOverrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", R + R + R + R + R},
    {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R + R + R + R},
    // Their neighbours are ordinary text: narrow no-break
    // space, invisible plus, inhibit symmetric swapping, right-to-left mark.
    {"bidiNeighboursStay", "\xE2\x80\xAF\xE2\x81\xA4\xE2\x81\xAA\xE2\x80\x8F",
     "\xE2\x80\xAF\xE2\x81\xA4\xE2\x81\xAA\xE2\x80\x8F"},
    {"hebrewStays", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
};

INSTANTIATE_TEST_SUITE_P(Table, TerminalTextSanitize, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
