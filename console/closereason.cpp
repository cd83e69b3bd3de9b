#include "closereason.h"

#include <algorithm>

#include "peertext.h"

std::string CloseReason::describe(const char *data, unsigned int len)
{
    if (data == nullptr || len < 2)
        return std::string();
    const unsigned code = (unsigned(static_cast<unsigned char>(data[0])) << 8)
                          | unsigned(static_cast<unsigned char>(data[1]));
    // A close frame's reason is at most 123 bytes; anything longer is not one.
    const std::string reason = PeerText::sanitize(std::string(data + 2, std::min(len - 2, 123u)));
    std::string line = "连接关闭：" + std::to_string(code);
    if (!reason.empty())
        line += " " + reason;
    return line + "\r\n";
}
