#ifndef TERMINALTEXT_H
#define TERMINALTEXT_H

#include <string>

// Text from the network made safe for a terminal: C0 controls other than tab
// and line feed, DEL, C1 controls and bytes that are not well-formed UTF-8
// become U+FFFD, so a peer cannot move the cursor, retitle or clear the
// user's terminal.
class TerminalText
{
public:
    static std::string sanitize(const std::string &text);
};

#endif // TERMINALTEXT_H
