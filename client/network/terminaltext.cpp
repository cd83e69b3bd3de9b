/*
 * Rewrites network text one character at a time. charLength checks each UTF-8 sequence against the
 * standard's byte ranges. sanitize then copies valid printable characters and puts the placeholder
 * sequence in place of every invalid byte and every control character.
 */
#include "terminaltext.h"

namespace {
const char kPlaceholder[] = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 character at text[i], 0 when there is none.
size_t charLength(const std::string &text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n;
    // lo and hi bound the second byte only; every later continuation byte takes the full 0x80 to
    // 0xBF range.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80)
        return 1;
    // Lead bytes 0xC0 and 0xC1 reach the failing branch because they could only start overlong
    // two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, so only its lead byte is
    // replaced.
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(text[i + k]);
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF))
            return 0;
    }
    return n;
}
} // namespace

std::string TerminalText::sanitize(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t n = charLength(text, i);
        if (n == 0) {
            out += kPlaceholder; // a byte that starts no valid character
            // Only one byte is skipped, so the next byte may still start a character; for example
            // C3 41 yields the placeholder and then A.
            ++i;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c0 = n == 1 && c < 0x20 && c != '\t' && c != '\n';
        const bool del = n == 1 && c == 0x7F;
        // The C1 controls U+0080 to U+009F are exactly the two-byte sequences C2 80 to C2 9F.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c0 || del || c1)
            out += kPlaceholder;
        else
            out.append(text, i, n);
        i += n;
    }
    return out;
}
