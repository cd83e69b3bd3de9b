// The size of a chat bubble. The first byte sets the row's width (250 to
// 1270 pixels); a second byte of 232 or more repeats the rest to 2^(byte-232)
// times its length (at most 4 Mi characters), so short inputs reach the very
// long lines a peer can send. Invariant: no size or rectangle is negative.
#include <algorithm>
#include <cstdint>
#include <string>

#include <QtGlobal>

#include "fuzzapplication.h"
#include "fuzzcheck.h"
#include "qnchatmessage.h"

namespace {
// Every measurement writes a debug line; at fuzzing speed that is only noise.
void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

QNChatMessage &row()
{
    qInstallMessageHandler(quietDebug);
    FuzzApplication::ensure();
    static QNChatMessage row;
    return row;
}

void checkSize(const char *what, const QSize &size, const std::string &input)
{
    if (size.width() < 0 || size.height() < 0)
        FuzzCheck::fail(std::string(what) + " is negative: " + std::to_string(size.width()) + "x"
                            + std::to_string(size.height()), input);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QNChatMessage &message = row();
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (input.empty())
        return 0;
    const int width = 250 + 4 * static_cast<unsigned char>(input[0]);
    std::string text = input.substr(std::min<size_t>(2, input.size()));
    const int repeat = input.size() > 1 ? static_cast<unsigned char>(input[1]) - 232 : -1;
    if (repeat >= 0 && !text.empty()) {
        const size_t length = std::min<size_t>(text.size() << repeat, size_t(1) << 22);
        while (text.size() < length)
            text += text.substr(0, length - text.size());
    } else if (input.size() > 1) {
        text.insert(0, 1, input[1]);
    }

    message.resize(width, message.height());
    checkSize("the row", message.fontRect(QString::fromUtf8(text.data(), int(text.size()))), input);
    checkSize("the peer's bubble", message.peerFrameRect().size(), input);
    checkSize("the own bubble", message.ownFrameRect().size(), input);
    checkSize("the peer's text", message.peerTextRect().size(), input);
    checkSize("the own text", message.ownTextRect().size(), input);
    return 0;
}
