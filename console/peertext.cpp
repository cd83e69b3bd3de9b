#include "peertext.h"

namespace {
const char kPlaceholder[] = "\xEF\xBF\xBD"; // U+FFFD

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
size_t sequenceLength(const std::string &text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 0;
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if (!isContinuation(static_cast<unsigned char>(text[i + k])))
            return 0;
    }
    return n;
}
} // namespace

std::string PeerText::sanitize(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
                out += kPlaceholder;
            else
                out += char(c);
            ++i;
            continue;
        }
        const size_t n = sequenceLength(text, i);
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += kPlaceholder; // U+0080..U+009F
            i += 2;
        } else if (n > 0) {
            out.append(text, i, n);
            i += n;
        } else {
            // A stray byte; in 0x80..0x9F an 8-bit terminal would read it as C1 (0x9B is CSI).
            if (c <= 0x9F)
                out += kPlaceholder;
            else
                out += char(c);
            ++i;
        }
    }
    return out;
}
