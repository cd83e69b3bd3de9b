/*
 * Copies a received frame into an owned, zero-terminated buffer, and turns a frame into its
 * printed block through FramePresenter.
 */
#include "threaddata.h"

#include <cstring>
#include <new>

#include "framepresenter.h"

std::unique_ptr<thread_data> thread_data::copyOf(int fd, int kind, const char *bytes,
                                                 std::size_t len)
{
    // Both allocations are nothrow, so running out of memory gives nullptr instead of an
    // exception.
    std::unique_ptr<thread_data> frame(new (std::nothrow) thread_data);
    if (!frame)
        return nullptr;
    frame->data.reset(new (std::nothrow) char[len + 1]);
    if (!frame->data)
        return nullptr;
    if (len > 0)
        std::memcpy(frame->data.get(), bytes, len);
    frame->data[len] = '\0';
    frame->fd = fd;
    frame->kind = kind;
    frame->size = len;
    return frame;
}

std::string thread_fun(const thread_data &frame)
{
    return FramePresenter::present(frame.data.get());
}
