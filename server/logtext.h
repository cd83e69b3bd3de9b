#ifndef LOGTEXT_H
#define LOGTEXT_H

#include <cstddef>
#include <string>

// Peer bytes made safe for a log line: printable UTF-8 is kept, control
// characters (C0, DEL, C1) and invalid sequences become \xNN / \u{NN}
// escapes, and long input is cut with "...".
class LogText
{
public:
    static std::string escape(const std::string &bytes, std::size_t maxBytes = 120);
};

#endif // LOGTEXT_H
