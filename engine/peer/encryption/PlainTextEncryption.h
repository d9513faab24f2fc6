#pragma once

// The transformer of an unencrypted stream: in place it leaves the bytes as they are; the copying
// forms copy them unchanged.

#include <cstdint>
#include <span>

#include "engine/peer/encryption/IEncryption.h"

namespace Zelvano::Client::Encryption {

class PlainTextEncryption final : public IEncryption {
public:
    void Decrypt(std::span<uint8_t>) override {}
    void Decrypt(std::span<uint8_t>, int32_t, int32_t) override {}
    // Copies `count` bytes; a range outside either buffer is ArgumentOutOfRangeException and copies
    // nothing. Overlapping ranges of one array are copied as if through a temporary.
    void Decrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override;

    void Encrypt(std::span<uint8_t>) override {}
    void Encrypt(std::span<uint8_t>, int32_t, int32_t) override {}
    // As the copying Decrypt.
    void Encrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override;
};

}  // namespace Zelvano::Client::Encryption
