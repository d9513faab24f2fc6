#pragma once

// A byte transformer for one direction of a peer connection: what is sent passes through the
// peer's encryptor, what is received through its decryptor. The single- and three-argument forms
// work in place; the five-argument forms read `count` bytes of `src` and write the result to `dest`.
// A stream cipher keeps its position across calls, so callers transform bytes in stream order.

#include <cstdint>
#include <span>

namespace Zelvano::Client::Encryption {

class IEncryption {
public:
    virtual ~IEncryption() = default;

    virtual void Decrypt(std::span<uint8_t> buffer) = 0;
    virtual void Decrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) = 0;
    virtual void Decrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest,
                         int32_t destOffset, int32_t count) = 0;

    virtual void Encrypt(std::span<uint8_t> buffer) = 0;
    virtual void Encrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) = 0;
    virtual void Encrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest,
                         int32_t destOffset, int32_t count) = 0;
};

}  // namespace Zelvano::Client::Encryption
