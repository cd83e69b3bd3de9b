#ifndef CLOSEREASON_H
#define CLOSEREASON_H

#include <string>

// The line the console prints when a connection ends, from the close frame
// the library hands over: the code in two bytes, most significant first, then
// the reason. The reason is the peer's text, so it goes through PeerText.
class CloseReason
{
public:
    // Empty when the bytes hold no code.
    static std::string describe(const char *data, unsigned int len);
};

#endif // CLOSEREASON_H
