#pragma once

// A decryptor for a stream that starts with bytes already decrypted: the first `plainCount` bytes
// it is given pass unchanged, everything after them goes through the stream's own decryptor. Used
// for an encrypted handshake's initial payload, handed back to the connection in front of the bytes
// still to come. Bytes must pass in stream order, as through any stream cipher.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "engine/peer/encryption/IEncryption.h"
#include "engine/peer/encryption/PlainTextEncryption.h"

namespace Zelvano::Client::Encryption {

class PrefixedDecryption final : public IEncryption {
public:
    PrefixedDecryption(std::shared_ptr<IEncryption> inner, int32_t plainCount)
        : inner_(std::move(inner)), plain_(std::max(plainCount, 0)) {}

    void Decrypt(std::span<uint8_t> buffer) override { Decrypt(buffer, 0, static_cast<int32_t>(buffer.size())); }
    void Decrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
        const int32_t skipped = Skip(count);
        if (count > skipped) {
            inner_->Decrypt(buffer, offset + skipped, count - skipped);
        }
    }
    void Decrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override {
        const int32_t skipped = Skip(count);
        if (skipped > 0) {
            copier_.Decrypt(src, srcOffset, dest, destOffset, skipped);
        }
        if (count > skipped) {
            inner_->Decrypt(src, srcOffset + skipped, dest, destOffset + skipped, count - skipped);
        }
    }

    void Encrypt(std::span<uint8_t> buffer) override { inner_->Encrypt(buffer); }
    void Encrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
        inner_->Encrypt(buffer, offset, count);
    }
    void Encrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override {
        inner_->Encrypt(src, srcOffset, dest, destOffset, count);
    }

    // The stream's own decryptor.
    const std::shared_ptr<IEncryption>& Inner() const noexcept { return inner_; }

private:
    int32_t Skip(int32_t count) noexcept {
        const int32_t skipped = std::clamp(count, 0, plain_);
        plain_ -= skipped;
        return skipped;
    }

    std::shared_ptr<IEncryption> inner_;
    PlainTextEncryption copier_;
    int32_t plain_;
};

}  // namespace Zelvano::Client::Encryption
