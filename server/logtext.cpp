/*
 * Escapes peer bytes for a log line one UTF-8 sequence at a time, using the length Utf8::decode
 * returns; a zero length is taken as an invalid byte, which is written as \xNN and stepped over on
 * its own.
 */
#include "logtext.h"

#include <cstdio>

#include "utf8.h"

namespace {

std::string hexByte(unsigned char byte)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
    return buffer;
}

} // namespace

std::string LogText::escape(const std::string &bytes, std::size_t maxBytes)
{
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The cut counts input bytes, not output: a sequence that starts before maxBytes is kept
        // whole, and escapes can make the output longer than maxBytes.
        if (i >= maxBytes) {
            out += "...";
            break;
        }
        char32_t codePoint = 0;
        const std::size_t length = Utf8::decode(bytes.data(), bytes.size(), i, codePoint);
        if (length == 0) {
            out += hexByte(static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        const bool control = codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint < 0xa0);
        // Doubled so that a literal backslash cannot pass for one of the escapes.
        if (codePoint == '\\') {
            out += "\\\\";
        } else if (control && codePoint < 0x80) {
            out += hexByte(static_cast<unsigned char>(codePoint));
        } else if (control) {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u{%02x}", unsigned(codePoint));
            out += buffer;
        } else {
            out.append(bytes, i, length);
        }
        i += length;
    }
    return out;
}
