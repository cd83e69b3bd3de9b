/*
 * Hands out masking keys one at a time, refilling the whole 1024-key block from OpenSSL once every
 * key is used.
 */
#include "maskkeys.h"

#include <openssl/rand.h>

#include <stdexcept>

std::uint32_t MaskKeys::next()
{
    if (used_ == keys_.size()) {
        if (RAND_bytes(reinterpret_cast<unsigned char *>(keys_.data()),
                       static_cast<int>(sizeof keys_)) != 1)
            throw std::runtime_error("no random bytes for masking keys");
        used_ = 0;
    }
    return keys_[used_++];
}
