#include "terminaltext.h"

#include "utf8.h"

namespace {
const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Embeddings, overrides and isolates: they would make the rest of the line,
// ours included, read in another order than it was sent.
bool isBidiControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isControl(char32_t c)
{
    return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F)
        || isBidiControl(c);
}
} // namespace

std::string TerminalText::sanitize(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t n = Utf8::decode(text.data(), text.size(), i, c);
        if (n == 0) {
            out += kReplacement; // one per byte that starts no character
            ++i;
            continue;
        }
        if (isControl(c))
            out += kReplacement;
        else
            out.append(text, i, n);
        i += n;
    }
    return out;
}
