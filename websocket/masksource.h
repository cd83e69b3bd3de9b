// Masking keys for client frames, drawn from OpenSSL's CSPRNG: the peer's
// intermediaries must not be able to predict them. Keys are fetched in blocks
// so that a frame costs a copy, not a call into the generator.
#ifndef LIBWEBSOCKET_MASKSOURCE_H
#define LIBWEBSOCKET_MASKSOURCE_H

#include <array>
#include <cstddef>
#include <cstdint>

class MaskSource
{
public:
    static constexpr std::size_t kKeysPerBlock = 1024; // 4 KiB per refill

    // The next unused key. Not thread-safe: the owner serialises calls.
    // Throws std::runtime_error when the generator cannot supply bytes.
    std::uint32_t next();

private:
    std::array<std::uint32_t, kKeysPerBlock> keys_{};
    std::size_t used_ = kKeysPerBlock; // filled on first use
};

#endif
