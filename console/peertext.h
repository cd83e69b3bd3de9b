#ifndef PEERTEXT_H
#define PEERTEXT_H

#include <string>

// Text that came from the network, made safe for a terminal: C0 controls other
// than tab and line feed, DEL and C1 controls become U+FFFD, so a peer cannot
// move the cursor, retitle or clear the terminal or fake a line of ours.
class PeerText
{
public:
    static std::string sanitize(const std::string &text);
};

#endif // PEERTEXT_H
