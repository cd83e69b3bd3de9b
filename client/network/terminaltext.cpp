#include "terminaltext.h"

namespace {
const char kPlaceholder[] = "\xEF\xBF\xBD";
}

std::string TerminalText::sanitize(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += kPlaceholder;
        } else if (c == 0xC2 && i + 1 < text.size()
                   && static_cast<unsigned char>(text[i + 1]) >= 0x80
                   && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += kPlaceholder; // C1 control, U+0080..U+009F
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}
