#pragma once

// The transformer of a stream whose MSE handshake was encrypted but whose data is plain (crypto
// method 0x01): in place it leaves the bytes as they are, and the copying forms copy them.

#include "engine/peer/encryption/PlainTextEncryption.h"

namespace Zelvano::Client::Encryption {

class RC4Header final : public IEncryption {
public:
    void Decrypt(std::span<uint8_t>) override {}
    void Decrypt(std::span<uint8_t>, int32_t, int32_t) override {}
    void Decrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override {
        copier_.Decrypt(src, srcOffset, dest, destOffset, count);
    }

    void Encrypt(std::span<uint8_t>) override {}
    void Encrypt(std::span<uint8_t>, int32_t, int32_t) override {}
    void Encrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override {
        copier_.Encrypt(src, srcOffset, dest, destOffset, count);
    }

private:
    PlainTextEncryption copier_;
};

}  // namespace Zelvano::Client::Encryption
