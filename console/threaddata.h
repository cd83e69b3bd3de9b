#ifndef THREADDATA_H
#define THREADDATA_H

#include <cstddef>
#include <memory>
#include <string>

// One received frame on its way to the terminal: the data callback fills it,
// the print worker turns it into one printed block with thread_fun.
struct thread_data
{
    int fd = 0;
    int kind = 0;
    std::unique_ptr<char[]> data; // the frame's bytes and one zero byte
    std::size_t size = 0;         // byte count without the zero byte

    // A copy of len bytes; nullptr when memory runs out.
    static std::unique_ptr<thread_data> copyOf(int fd, int kind, const char *bytes, std::size_t len);
};

// The block printed for one frame (empty when nothing is printed).
std::string thread_fun(const thread_data &frame);

#endif // THREADDATA_H
