#ifndef UTF8_H
#define UTF8_H

#include <cstddef>

// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut off by the end of the text.
class Utf8
{
public:
    // Length (1 to 4) of the well-formed character at text[i] of a text of
    // size bytes, with its code point; 0 when none starts there.
    static std::size_t decode(const char *text, std::size_t size, std::size_t i, char32_t &codePoint);
    // Whether the whole text is well-formed.
    static bool isValid(const char *text, std::size_t size);
};

#endif // UTF8_H
