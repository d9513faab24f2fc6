#pragma once

// The RC4 stream cipher of an encrypted peer stream. Encrypting and decrypting are one operation: each
// byte is XORed with the next keystream byte, so bytes must pass in stream order. The first 1024
// keystream bytes are thrown away at construction (the known weakness of RC4's first bytes).

#include <array>
#include <cstdint>
#include <span>

#include "engine/peer/encryption/IEncryption.h"

namespace Zelvano::Client::Encryption {

class RC4 final : public IEncryption {
public:
    static constexpr int32_t DiscardLength = 1024;

    // An empty key is ArgumentException: RC4's key schedule needs at least one byte.
    explicit RC4(std::span<const uint8_t> key);

    void Decrypt(std::span<uint8_t> buffer) override { Apply(buffer); }
    // A range outside the buffer is ArgumentOutOfRangeException and transforms nothing; a count
    // below 1 does nothing.
    void Decrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
    void Decrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override;

    void Encrypt(std::span<uint8_t> buffer) override { Apply(buffer); }
    void Encrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
    void Encrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override;

    // The keystream transform itself, in place.
    void Apply(std::span<uint8_t> buffer) noexcept;
    // Reads src, writes dest (same length; they may be the same bytes).
    void Apply(std::span<const uint8_t> src, std::span<uint8_t> dest) noexcept;

private:
    std::array<uint32_t, 256> S{};
    uint8_t x = 0;
    uint8_t y = 0;
};

}  // namespace Zelvano::Client::Encryption
