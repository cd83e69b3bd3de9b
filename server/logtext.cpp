#include "logtext.h"

#include <cstdio>

namespace {

std::string hexByte(unsigned char byte)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
    return buffer;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t sequenceLength(const std::string &s, std::size_t i, unsigned &codePoint)
{
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    std::size_t length;
    unsigned min;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2;
        min = 0x80;
        codePoint = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        min = 0x800;
        codePoint = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        min = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3f);
    }
    if (codePoint < min || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string LogText::escape(const std::string &bytes, std::size_t maxBytes)
{
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (i >= maxBytes) {
            out += "...";
            break;
        }
        unsigned codePoint = 0;
        const std::size_t length = sequenceLength(bytes, i, codePoint);
        if (length == 0) {
            out += hexByte(static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        const bool control = codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint < 0xa0);
        if (codePoint == '\\') {
            out += "\\\\";
        } else if (control && codePoint < 0x80) {
            out += hexByte(static_cast<unsigned char>(codePoint));
        } else if (control) {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u{%02x}", codePoint);
            out += buffer;
        } else {
            out.append(bytes, i, length);
        }
        i += length;
    }
    return out;
}
