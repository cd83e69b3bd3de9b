#ifndef PEERTEXT_H
#define PEERTEXT_H

#include <string>

// Text that came from the network, made safe for a terminal (TerminalText:
// the rule the desktop client's trace follows too).
class PeerText
{
public:
    static std::string sanitize(const std::string &text);
};

#endif // PEERTEXT_H
