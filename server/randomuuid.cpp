/*
 * Makes a random identifier: sixteen bytes from the kernel's getrandom, or from std::random_device
 * where that call fails, written as 32 lower-case hex digits grouped 8-4-4-4-12.
 */
#include "randomuuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace {

void fillRandom(unsigned char *bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        // A short read advances done and the loop asks only for the rest; EINTR and a zero return
        // go round again.
        const ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // Kernels without getrandom: the library's device source.
            std::random_device device;
            for (; done < count; ++done)
                bytes[done] = static_cast<unsigned char>(device());
        }
    }
}

} // namespace

std::string randomUuid()
{
    unsigned char bytes[16];
    fillRandom(bytes, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}
