/*
 * Passes network text straight to TerminalText::sanitize, adding no rule of its own.
 */
#include "peertext.h"

#include "terminaltext.h"

std::string PeerText::sanitize(const std::string &text)
{
    return TerminalText::sanitize(text);
}
