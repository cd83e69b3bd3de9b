/*
 * Checks text for strict UTF-8 and for anything that could steer a terminal, and aborts with an
 * escaped report when a check fails. Both checks walk the text through one decoder that returns a
 * sequence's length and code point, or 0 for a byte that starts no well-formed sequence.
 * wellFormedUtf8 stops at the first 0, while terminalFault steps over that byte and judges it raw.
 */
#include "fuzzcheck.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when there is none.
size_t decode(const std::string &text, size_t i, char32_t &point)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    size_t n;
    // Lead bytes E0, ED, F0 and F4 narrow this range, which rejects overlong forms, surrogates and
    // points past U+10FFFF; for example ED A0 80 fails because A0 is above 9F.
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (c < 0x80) {
        point = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        point = c & 0x0F;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        point = c & 0x07;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is checked before any continuation byte is read, so a sequence cut short by the
    // end of the text yields 0 and nothing past the string is read.
    if (i + n > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(k) & 0x3F);
    }
    return n;
}
} // namespace

bool FuzzCheck::wellFormedUtf8(const std::string &text)
{
    char32_t point;
    for (size_t i = 0; i < text.size();) {
        const size_t n = decode(text, i, point);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string FuzzCheck::terminalFault(const std::string &text)
{
    char32_t point;
    for (size_t i = 0; i < text.size();) {
        const size_t n = decode(text, i, point);
        // A CR passes only when an LF follows it directly; a lone CR, or one at the very end, is
        // reported.
        const bool lineEnd = point == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        // When decoding fails, the byte is at least 0x80, so this catches raw C1 bytes 0x80-0x9F
        // and lets higher stray bytes pass.
        const bool control = n == 0 ? static_cast<unsigned char>(text[i]) <= 0x9F
                                    : (point < 0x20 && point != '\t' && point != '\n' && !lineEnd)
                || (point >= 0x7F && point <= 0x9F);
        const bool reorders = n != 0 && ((point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069));
        if (control || reorders) {
            char where[96];
            if (reorders)
                std::snprintf(where, sizeof where, "bidirectional control U+%04X at offset %zu", unsigned(point), i);
            else
                std::snprintf(where, sizeof where, "control byte 0x%02X at offset %zu",
                              static_cast<unsigned char>(text[i]), i);
            return where;
        }
        // After a byte that decodes to nothing, the scan resumes at the very next byte.
        i += n == 0 ? 1 : n;
    }
    return std::string();
}

void FuzzCheck::fail(const std::string &what, const std::string &context)
{
    // Both are shown escaped and cut short: they may be megabytes of hostile text.
    const auto shown = [](const std::string &text) {
        std::string out;
        // Only the first 2000 bytes of each string are shown: printable ASCII as it is, every
        // other byte as \xHH.
        for (size_t i = 0; i < text.size() && i < 2000; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : std::string(escaped);
        }
        return out;
    };
    std::fprintf(stderr, "invariant broken: %s\nin (%zu bytes): %s\n", shown(what).c_str(), context.size(),
                 shown(context).c_str());
    std::abort();
}
