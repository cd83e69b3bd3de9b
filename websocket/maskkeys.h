// Masking keys for the frames Beast writes, from OpenSSL's CSPRNG.
//
// Beast 1.74's own "secure" generator advances its block counter only every
// sixteenth block, so its keys repeat in a short cycle that an observer can
// predict. Masking keys must be unpredictable, so the generator type Beast
// uses is specialised here to draw from MaskKeys instead. This header must
// come before any Beast WebSocket header in every file of the library.
#ifndef LIBWEBSOCKET_MASKKEYS_H
#define LIBWEBSOCKET_MASKKEYS_H

#include <boost/beast/core/detail/chacha.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

class MaskKeys
{
public:
    static constexpr std::size_t kKeysPerBlock = 1024; // 4 KiB per refill

    // The next unused key. Not thread-safe: each thread has its own.
    // Throws std::runtime_error when the generator cannot supply bytes.
    std::uint32_t next();

private:
    std::array<std::uint32_t, kKeysPerBlock> keys_{};
    std::size_t used_ = kKeysPerBlock; // filled on first use
};

namespace boost {
namespace beast {
namespace detail {

template<>
class chacha<20>
{
public:
    using result_type = std::uint32_t;
    static constexpr std::size_t state_size = 32;

    // Beast's seed and stream number are not needed: OpenSSL seeds itself.
    chacha(std::uint32_t const *, std::uint64_t) {}
    std::uint32_t operator()() { return keys_.next(); }

private:
    MaskKeys keys_;
};

} // namespace detail
} // namespace beast
} // namespace boost

#endif
