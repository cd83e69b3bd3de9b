/*
 * Decodes strict UTF-8 one character at a time: decode checks the lead byte, picks the sequence
 * length and the allowed range of the second byte, then folds six bits of each continuation byte
 * into the code point. isValid walks a text by the lengths decode returns and fails at the first
 * position where it gives 0.
 */
#include "utf8.h"

std::size_t Utf8::decode(const char *text, std::size_t size, std::size_t i, char32_t &codePoint)
{
    // Reads text[i] without a bound check, so callers keep i below size.
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    // The second byte's range rules out overlong forms, surrogates and values
    // above U+10FFFF; later bytes are plain continuation bytes.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Written as a subtraction so the sum cannot wrap; a sequence cut off by the end gives 0.
    if (length > size - i)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
        // For C3 A9 the lead leaves 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return length;
}

bool Utf8::isValid(const char *text, std::size_t size)
{
    char32_t codePoint;
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = decode(text, size, i, codePoint);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}
