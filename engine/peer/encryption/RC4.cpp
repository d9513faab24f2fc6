#include "engine/peer/encryption/RC4.h"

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

// One keystream byte (a is this byte's x).
inline uint32_t Step(uint32_t* s, uint32_t& a, uint32_t& b) noexcept {
    const uint32_t sa = s[a];
    b = (b + sa) & 0xff;
    const uint32_t sb = s[b];
    s[b] = sa;
    s[a] = sb;
    a = (a + 1) & 0xff;
    return s[(sa + sb) & 0xff];
}

#if defined(__x86_64__)
// One keystream byte into the top of k, rotated in so that eight of them make a little-endian word.
// The byte-wide adds keep x and y modulo 256 for free; this is what makes the loop fast (the
// compiler's version masks, copies and shifts every byte: about two thirds of this speed).
#define ZV_RC4_BYTE                  \
    "movl (%[s],%[a],4), %k[sa]\n\t" \
    "addb %b[sa], %b[b]\n\t"         \
    "movl (%[s],%[b],4), %k[sb]\n\t" \
    "movl %k[sa], (%[s],%[b],4)\n\t" \
    "movl %k[sb], (%[s],%[a],4)\n\t" \
    "addb %b[sb], %b[sa]\n\t"        \
    "incb %b[a]\n\t"                 \
    "movb (%[s],%[sa],4), %b[k]\n\t" \
    "rorq $8, %[k]\n\t"

// `words` words of 8 bytes (at least one); a and b hold values below 256 in and out.
inline void ApplyWords(uint32_t* s, uint64_t& a, uint64_t& b, const uint8_t* in, uint8_t* out,
                       size_t words) noexcept {
    uint64_t sa = 0;
    uint64_t sb = 0;
    uint64_t k = 0;
    // clang-format off
    __asm__ volatile(
        "1:\n\t"
        ZV_RC4_BYTE ZV_RC4_BYTE ZV_RC4_BYTE ZV_RC4_BYTE ZV_RC4_BYTE ZV_RC4_BYTE ZV_RC4_BYTE ZV_RC4_BYTE
        "xorq (%[in]), %[k]\n\t"
        "movq %[k], (%[out])\n\t"
        "addq $8, %[in]\n\t"
        "addq $8, %[out]\n\t"
        "decq %[words]\n\t"
        "jnz 1b\n\t"
        : [a] "+r"(a), [b] "+r"(b), [sa] "+&r"(sa), [sb] "+&r"(sb), [k] "+&r"(k), [in] "+r"(in), [out] "+r"(out),
          [words] "+r"(words)
        : [s] "r"(s)
        : "memory", "cc");
    // clang-format on
}
#undef ZV_RC4_BYTE
#endif

}  // namespace

void RC4::Apply(std::span<const uint8_t> src, std::span<uint8_t> dest) noexcept {
    const size_t n = src.size();
    if (n == 0) {
        return;
    }
    uint32_t* s = S.data();
    uint32_t a = (x + 1u) & 0xff;
    uint32_t b = y;
    const uint8_t* in = src.data();
    uint8_t* out = dest.data();
    size_t i = 0;
#if defined(__x86_64__)
    // Each word is read whole before it is written, so in-place (src == dest) is safe.
    if (n >= 8) {
        uint64_t wa = a;
        uint64_t wb = b;
        ApplyWords(s, wa, wb, in, out, n / 8);
        a = static_cast<uint32_t>(wa);
        b = static_cast<uint32_t>(wb);
        i = n & ~size_t{7};
    }
#endif
    for (; i < n; ++i) {
        out[i] = static_cast<uint8_t>(in[i] ^ Step(s, a, b));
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
