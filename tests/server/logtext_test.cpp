#include <string>

#include <gtest/gtest.h>

#include "logtext.h"

namespace {

struct EscapeCase
{
    std::string name;
    std::string input;
    std::string expected;
};

void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class LogEscaping : public testing::TestWithParam<EscapeCase>
{
};

TEST_P(LogEscaping, Escapes)
{
    EXPECT_EQ(LogText::escape(GetParam().input, 16), GetParam().expected);
}

const std::vector<EscapeCase> escapeCases = {
    {"plain", "hello", "hello"},
    {"utf8_kept", "\xe4\xbd\xa0\xe5\xa5\xbd", "\xe4\xbd\xa0\xe5\xa5\xbd"},
    {"escape_sequence", "\x1b[2J", "\\x1b[2J"},
    {"newline_and_tab", "a\nb\tc", "a\\x0ab\\x09c"},
    {"nul_and_del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
    {"c1_control", "\xc2\x9b" "31m", "\\u{9b}31m"},
    {"backslash_doubled", "a\\x1b", "a\\\\x1b"},
    {"invalid_utf8", "\xff\xc3", "\\xff\\xc3"},
    {"overlong_encoding", "\xc0\x9b", "\\xc0\\x9b"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"cut_when_long", std::string(40, 'x'), std::string(16, 'x') + "..."},
};

INSTANTIATE_TEST_SUITE_P(PeerText, LogEscaping, testing::ValuesIn(escapeCases),
                         [](const testing::TestParamInfo<EscapeCase> &info) { return info.param.name; });

} // namespace
