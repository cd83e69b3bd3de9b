#ifndef WORDREADER_H
#define WORDREADER_H

#include <cstddef>
#include <istream>
#include <string>

// Reads whitespace-separated words, each one command. A word longer than the
// limit is read to its end and reported as too long, never kept in part.
class WordReader
{
public:
    enum class Result { Word, TooLong, End };

    explicit WordReader(std::istream &in, std::size_t limit = 1023);

    Result next(std::string &word);

private:
    std::istream &m_in;
    std::size_t m_limit;
};

#endif // WORDREADER_H
