#ifndef WORDREADER_H
#define WORDREADER_H

#include <cstddef>
#include <istream>
#include <string>

// Reads whitespace-separated words, each one command. A word longer than the
// limit is read to its end and reported as too long, never kept in part.
// A command whose text may hold spaces takes the rest of its line as well.
class WordReader
{
public:
    enum class Result { Word, TooLong, End };

    explicit WordReader(std::istream &in, std::size_t limit = 1023);

    Result next(std::string &word);
    // Appends the rest of the current line (from the blank that ended the word,
    // without the line end) to the word just read; TooLong when the whole is
    // over the limit, and then the line is consumed and the word cleared.
    Result restOfLine(std::string &word);

private:
    std::istream &m_in;
    std::size_t m_limit;
    int m_after = '\n'; // what ended the last word

};

#endif // WORDREADER_H
