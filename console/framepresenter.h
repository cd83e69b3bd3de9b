#ifndef FRAMEPRESENTER_H
#define FRAMEPRESENTER_H

#include <cstddef>
#include <string>

// Turns the text of one received frame into the block printed for it.
// Invalid JSON gives an empty block. JSON that is not an object, or whose
// "stype" is missing, null or not a string, has no usable kind and gives the
// "无法解析数据！！！" line. Any other key of the wrong type reads as missing
// (0, "" or no users). A delivery confirmation ("ack") and a refused join
// ("refused") are one short line each; a verified account's user or message
// carries " *" behind its brackets. Room texts and notices name their room first.
// Everything taken from the frame is passed through PeerText, so the block
// holds no control characters from the peer.
class FramePresenter
{
public:
    // text is zero-terminated; parsing stops at the first zero byte.
    static std::string present(const char *text);
    // Whether the frame is a refused join, and its reason.
    static bool refusal(const char *raw, std::size_t length, std::string &reason);
};

#endif // FRAMEPRESENTER_H
