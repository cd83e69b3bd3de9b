#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wordreader.h"

namespace {

// Every call's result written as the word, "<too long>" or "<end>".
struct Case
{
    const char *name;
    std::string input;
    std::size_t limit;
    std::vector<std::string> results;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Words : public testing::TestWithParam<Case>
{
};

TEST_P(Words, AreSplitOnWhitespace)
{
    const Case &c = GetParam();
    std::istringstream in(c.input);
    WordReader reader(in, c.limit);
    std::vector<std::string> got;
    std::string word;
    for (size_t i = 0; i < c.results.size() + 1; ++i) {
        const WordReader::Result r = reader.next(word);
        got.push_back(r == WordReader::Result::Word ? word
                      : r == WordReader::Result::TooLong ? "<too long>" : "<end>");
        if (r == WordReader::Result::End)
            break;
    }
    EXPECT_EQ(got, c.results);
}

const Case kCases[] = {
    {"empty", "", 1023, {"<end>"}},
    {"onlySpace", " \t\r\n\v\f ", 1023, {"<end>"}},
    {"textAfterSpaceIsItsOwnWord", "toall;good day\n", 1023, {"toall;good", "day", "<end>"}},
    {"lastWordWithoutNewline", "a\nb", 1023, {"a", "b", "<end>"}},
    {"crlfLines", "help;\r\nexit;\r\n", 1023, {"help;", "exit;", "<end>"}},
    {"endRepeats", "x", 1023, {"x", "<end>"}},
    {"exactlyAtLimit", "abcd efghi", 4, {"abcd", "<too long>", "<end>"}},
    {"tooLongThenNext", "abcdefgh ok", 4, {"<too long>", "ok", "<end>"}},
    {"tooLongAtEnd", std::string(5000, 'x'), 1023, {"<too long>", "<end>"}},
    {"fullSizeKept", std::string(1023, 'y'), 1023, {std::string(1023, 'y'), "<end>"}},
    {"utf8Kept", "toall;你好 \xC2\xA0", 1023, {"toall;你好", "\xC2\xA0", "<end>"}},
};

INSTANTIATE_TEST_SUITE_P(Table, Words, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
