/*
 * Splits the input into words at the six C whitespace characters, one character at a time; m_after
 * keeps the character that ended the last word so restOfLine can continue from it.
 */
#include "wordreader.h"

namespace {
bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

WordReader::WordReader(std::istream &in, std::size_t limit)
    : m_in(in)
    , m_limit(limit)
{
}

WordReader::Result WordReader::next(std::string &word)
{
    word.clear();
    int c = m_in.get();
    while (c != std::char_traits<char>::eof() && isSpace(c))
        c = m_in.get();
    if (c == std::char_traits<char>::eof())
        return Result::End;

    bool tooLong = false;
    while (c != std::char_traits<char>::eof() && !isSpace(c)) {
        // Past the limit, characters are still consumed but not kept, so the next word starts
        // after this one.
        if (word.size() < m_limit)
            word += char(c);
        else
            tooLong = true;
        c = m_in.get();
    }
    m_after = c;
    if (tooLong) {
        word.clear();
        return Result::TooLong;
    }
    return Result::Word;
}

WordReader::Result WordReader::restOfLine(std::string &word)
{
    const int eof = std::char_traits<char>::eof();
    // A word ended by a line end or the input's end gets nothing added; m_after starting at '\n'
    // does the same before any word.
    if (m_after == eof || m_after == '\n')
        return Result::Word;
    bool tooLong = false;
    int c = m_after;
    while (c != eof && c != '\n') {
        // Example with limit 1023: 1023 bytes plus a closing '\r' reach 1024 here, lose the '\r'
        // below, and pass.
        if (word.size() < m_limit + 1) // one more for a '\r' taken off below
            word += char(c);
        else
            tooLong = true;
        c = m_in.get();
    }
    m_after = c;
    if (!word.empty() && word.back() == '\r')
        word.pop_back();
    if (tooLong || word.size() > m_limit) {
        word.clear();
        return Result::TooLong;
    }
    return Result::Word;
}
