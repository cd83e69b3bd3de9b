#ifndef UTF8CHECK_H
#define UTF8CHECK_H

#include <string>

// Whether bytes are well-formed UTF-8: no overlong forms, surrogates, values
// above U+10FFFF, truncated sequences or stray continuation bytes. Text frames
// must be; the server closes a connection that sends anything else.
class Utf8Check
{
public:
    static bool isValid(const std::string &bytes);
};

#endif // UTF8CHECK_H
