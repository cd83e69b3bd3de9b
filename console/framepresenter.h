#ifndef FRAMEPRESENTER_H
#define FRAMEPRESENTER_H

#include <string>

// Turns the text of one received frame into the block printed for it.
// Invalid JSON gives an empty block. JSON that is not an object, or whose
// "stype" is missing, null or not a string, has no usable kind and gives the
// "无法解析数据！！！" line. Any other key of the wrong type reads as missing
// (0, "" or no users). A delivery confirmation ("ack") is one short line.
// Room texts and notices name their room first.
// Everything taken from the frame is passed through PeerText, so the block
// holds no control characters from the peer.
class FramePresenter
{
public:
    // text is zero-terminated; parsing stops at the first zero byte.
    static std::string present(const char *text);
};

#endif // FRAMEPRESENTER_H
