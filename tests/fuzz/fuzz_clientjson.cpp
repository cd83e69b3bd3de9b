// The client's reading of server messages: a frame handed to the server
// connection as the library hands it over. Invariants: nothing escapes
// (jsoncpp throws on mistyped reads), and the trace written to standard
// output is well-formed UTF-8 with nothing in it that drives a terminal.
#include <cstdint>
#include <string>

#include "fuzzapplication.h"
#include "fuzzcheck.h"
#include "serverconnection.h"
#include "stdoutcapture.h"

namespace {
ServerConnection &connection()
{
    FuzzApplication::ensure();
    static ServerConnection connection;
    return connection;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ServerConnection &receiver = connection();
    // The library hands over a zero-terminated copy of the frame.
    std::string frame(reinterpret_cast<const char *>(data), size);
    std::string trace;
    {
        StdoutCapture capture;
        receiver.callBack(1, WS_KIND_TEXT, &frame[0], unsigned(size));
        trace = capture.take().toStdString();
    }
    const std::string fault = FuzzCheck::terminalFault(trace);
    if (!fault.empty())
        FuzzCheck::fail(fault + " in the trace: " + trace, frame);
    if (!FuzzCheck::wellFormedUtf8(trace))
        FuzzCheck::fail("the trace is not UTF-8: " + trace, frame);
    return 0;
}
