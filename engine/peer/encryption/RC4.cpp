#include "engine/peer/encryption/RC4.h"

#include <bit>
#include <cstring>
#include <vector>

#include "engine/metainfo/Exceptions.h"
#include "platform/crypto/Random.h"

namespace Zelvano::Client::Encryption {

namespace {

void CheckRange(size_t size, int32_t offset, int32_t count, const char* name) {
    if (offset < 0 || static_cast<size_t>(offset) > size ||
        static_cast<size_t>(count) > size - static_cast<size_t>(offset)) {
        throw ArgumentOutOfRangeException(name);
    }
}

}  // namespace

RC4::RC4(std::span<const uint8_t> key) {
    if (key.empty()) {
        throw ArgumentException("An RC4 key needs at least one byte", "key");
    }
    for (uint32_t i = 0; i < 256; ++i) {
        S[i] = i;
    }
    uint32_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
        j = (j + key[i % key.size()] + S[i]) & 0xff;
        std::swap(S[i], S[j]);
    }
    // Whatever the discarded bytes hold, only the keystream position matters.
    std::vector<uint8_t> discard = Rivulo::Platform::RandomBytes(DiscardLength);
    Apply(discard);
}

void RC4::Apply(std::span<uint8_t> buffer) noexcept { Apply(buffer, buffer); }

namespace {

// One keystream byte. The next S[x] is loaded before this byte's swap stores, which keeps the stores
// off the chain from one y to the next; when y is the next x the swap has just written sa there.
inline uint32_t Step(uint32_t* s, uint32_t& a, uint32_t& b, uint32_t& sa) noexcept {
    b = (b + sa) & 0xff;
    const uint32_t sb = s[b];
    const uint32_t next = (a + 1) & 0xff;
    uint32_t nextSa = s[next];
    s[b] = sa;
    s[a] = sb;
    if (__builtin_expect(next == b, 0)) [[unlikely]] {
        nextSa = sa;
        // Keeps this a branch: a select would put the compare on the chain.
        __asm__ volatile("" ::: "memory");
    }
    const uint32_t k = s[(sa + sb) & 0xff];
    a = next;
    sa = nextSa;
    return k;
}

}  // namespace

void RC4::Apply(std::span<const uint8_t> src, std::span<uint8_t> dest) noexcept {
    const size_t n = src.size();
    if (n == 0) {
        return;
    }
    uint32_t* s = S.data();
    uint32_t a = (x + 1u) & 0xff;
    uint32_t b = y;
    uint32_t sa = s[a];
    const uint8_t* in = src.data();
    uint8_t* out = dest.data();
    size_t i = 0;
    static_assert(std::endian::native == std::endian::little, "the keystream word is assembled little-endian");
    // Eight keystream bytes make one word, XORed with eight input bytes at once.
    for (; i + 8 <= n; i += 8) {
        uint64_t k = 0;
        for (int j = 0; j < 8; ++j) {
            k |= static_cast<uint64_t>(Step(s, a, b, sa) & 0xff) << (8 * j);
        }
        uint64_t word;
        std::memcpy(&word, in + i, 8);
        word ^= k;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < n; ++i) {
        out[i] = static_cast<uint8_t>(in[i] ^ Step(s, a, b, sa));
    }
    // a is one past the last byte's x.
    x = static_cast<uint8_t>(a - 1);
    y = static_cast<uint8_t>(b);
}

void RC4::Decrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) { Encrypt(buffer, offset, count); }

void RC4::Decrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                  int32_t count) {
    Encrypt(src, srcOffset, dest, destOffset, count);
}

void RC4::Encrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
    if (count < 1) {
        return;
    }
    CheckRange(buffer.size(), offset, count, "offset");
    Apply(buffer.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)));
}

void RC4::Encrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                  int32_t count) {
    if (count < 1) {
        return;
    }
    CheckRange(src.size(), srcOffset, count, "srcOffset");
    CheckRange(dest.size(), destOffset, count, "destOffset");
    const auto from = src.subspan(static_cast<size_t>(srcOffset), static_cast<size_t>(count));
    const auto to = dest.subspan(static_cast<size_t>(destOffset), static_cast<size_t>(count));
    // Partly overlapping ranges of one array would read bytes already written: go through a copy.
    if (from.data() != to.data() && from.data() < to.data() + to.size() && to.data() < from.data() + from.size()) {
        std::vector<uint8_t> copy(from.begin(), from.end());
        Apply(copy, to);
        return;
    }
    Apply(from, to);
}

}  // namespace Zelvano::Client::Encryption
