// The console's printing of one received frame. Invariant: the printed block
// holds nothing that drives a terminal, whatever the frame held.
#include <cstdint>
#include <string>

#include "framepresenter.h"
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The console hands the presenter a zero-terminated copy of the frame.
    const std::string frame(reinterpret_cast<const char *>(data), size);
    const std::string block = FramePresenter::present(frame.c_str());
    const std::string fault = FuzzCheck::terminalFault(block);
    if (!fault.empty())
        FuzzCheck::fail(fault + " in the printed block: " + block, frame);
    return 0;
}
