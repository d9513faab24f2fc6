/*
 * Backs the copying forms of a cipher that changes nothing: Decrypt and Encrypt both hand their
 * arguments to one checked Copy, so the two directions keep the same range rules and the same
 * overlap behaviour.
 */
#include "engine/peer/encryption/PlainTextEncryption.h"

#include <cstring>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client::Encryption {

namespace {

void Copy(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
          int32_t count) {
    if (count < 0) {
        throw ArgumentOutOfRangeException("count");
    }
    // Testing the offset first keeps the subtraction from wrapping. With 10 bytes and offset 8,
    // two remain, so a count of 3 throws.
    if (srcOffset < 0 || static_cast<size_t>(srcOffset) > src.size() ||
        static_cast<size_t>(count) > src.size() - static_cast<size_t>(srcOffset)) {
        throw ArgumentOutOfRangeException("srcOffset");
    }
    if (destOffset < 0 || static_cast<size_t>(destOffset) > dest.size() ||
        static_cast<size_t>(count) > dest.size() - static_cast<size_t>(destOffset)) {
        throw ArgumentOutOfRangeException("destOffset");
    }
    // An empty span may hold a null pointer, so memmove is skipped for zero bytes; it also allows
    // overlap, unlike memcpy.
    if (count > 0) {
        std::memmove(dest.data() + destOffset, src.data() + srcOffset, static_cast<size_t>(count));
    }
}

}  // namespace

void PlainTextEncryption::Decrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest,
                                  int32_t destOffset, int32_t count) {
    Copy(src, srcOffset, dest, destOffset, count);
}

void PlainTextEncryption::Encrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest,
                                  int32_t destOffset, int32_t count) {
    Copy(src, srcOffset, dest, destOffset, count);
}

}  // namespace Zelvano::Client::Encryption
