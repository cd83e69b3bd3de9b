/*
 * Spells each byte of a name as two lower-case hex digits: "a.b" becomes "612e62".
 */
#include "natssubject.h"

std::string NatsSubject::token(const std::string &name)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * name.size());
    for (unsigned char c : name) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}
