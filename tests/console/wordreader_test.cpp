/*
 * Checks WordReader, which splits a stream on whitespace under a byte limit. next gives Word; or
 * TooLong for a word over the limit, after which the following word still reads normally; or End,
 * repeated, once the input is out. restOfLine, called after a word, extends it to the end of its
 * line, keeping inner blanks and dropping the CR LF. The whole line must stay within the limit.
 */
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
    // A word of exactly this many bytes is kept; one byte more gives TooLong.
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
    // Reads one result past those expected so an extra word shows as a mismatch, and stops early
    // at End.
    for (size_t i = 0; i < c.results.size() + 1; ++i) {
        const WordReader::Result r = reader.next(word);
        got.push_back(r == WordReader::Result::Word ? word
                      : r == WordReader::Result::TooLong ? "<too long>" : "<end>");
        if (r == WordReader::Result::End)
            break;
    }
    EXPECT_EQ(got, c.results);
}

// In tooLongThenNext the 8-byte word exceeds limit 4 and gives one TooLong, and the next call
// gives "ok".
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

// Reads in turn: 'w' a word, 'l' a word with the rest of its line.
struct LineCase
{
    const char *name;
    std::string input;
    std::string reads;
    std::vector<std::string> results;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class Lines : public testing::TestWithParam<LineCase>
{
};

TEST_P(Lines, RunToTheLineEnd)
{
    const LineCase &c = GetParam();
    std::istringstream in(c.input);
    // With limit 24, "toall;a b cd efgh ijkl m" is exactly 24 bytes and is kept, while ending in
    // "mn" makes 25 and gives TooLong.
    WordReader reader(in, 24);
    std::vector<std::string> got;
    std::string word;
    for (char read : c.reads) {
        WordReader::Result r = reader.next(word);
        // restOfLine is asked for only after next gave a word, and its result replaces that
        // word's.
        if (r == WordReader::Result::Word && read == 'l')
            r = reader.restOfLine(word);
        got.push_back(r == WordReader::Result::Word ? word
                      : r == WordReader::Result::TooLong ? "<too long>" : "<end>");
    }
    EXPECT_EQ(got, c.results);
}

// In lineAtLimitWithCrlf the CR does not count toward the limit. In endOfInput a last line without
// a line end still ends the line, and the following read gives End.
const LineCase kLineCases[] = {
    {"spacesKept", "toall;good  day\tto you\nnext", "lw", {"toall;good  day\tto you", "next"}},
    {"wordAtLineEnd", "toall;\nx y", "lww", {"toall;", "x", "y"}},
    {"blankAfterWordKept", "toall; hi\n", "l", {"toall; hi"}},
    {"crlf", "to:ab;hi there\r\nexit;\r\n", "lw", {"to:ab;hi there", "exit;"}},
    {"crEndsTheWord", "toall;x\r\ny", "lw", {"toall;x", "y"}},
    {"endOfInput", "toall;a b", "lw", {"toall;a b", "<end>"}},
    {"wordsBeforeStayWords", "join:bob toall;a b\n", "wl", {"join:bob", "toall;a b"}},
    {"lineAtLimit", "toall;a b cd efgh ijkl m\nz", "lw", {"toall;a b cd efgh ijkl m", "z"}},
    {"lineAtLimitWithCrlf", "toall;a b cd efgh ijkl m\r\nz", "lw",
     {"toall;a b cd efgh ijkl m", "z"}},
    {"lineOverLimit", "toall;a b cd efgh ijkl mn\nz", "lw", {"<too long>", "z"}},
    {"lineFarOverLimit", "toall;a " + std::string(5000, 'b') + "\nz", "lw", {"<too long>", "z"}},
};

INSTANTIATE_TEST_SUITE_P(Table, Lines, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase> &info) { return info.param.name; });

} // namespace
