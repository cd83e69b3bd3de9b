#ifndef TERMINALTEXT_H
#define TERMINALTEXT_H

#include <string>

// Text from the network made safe for a terminal: C0 controls other than tab
// and line feed, DEL, C1 controls and every byte that does not belong to a
// well-formed UTF-8 character (overlong forms, surrogates, cut-off sequences,
// stray continuation bytes) become U+FFFD, and so do the bidirectional
// embedding, override and isolate characters (U+202A-U+202E, U+2066-U+2069),
// so a peer cannot move the cursor, retitle or clear the user's terminal, make
// a line read backwards or fake a line of ours.
class TerminalText
{
public:
    static std::string sanitize(const std::string &text);
};

#endif // TERMINALTEXT_H
