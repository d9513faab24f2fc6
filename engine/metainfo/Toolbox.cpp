/*
 * Byte-level and naming helpers for the engine: range comparison, byte-order conversion, name
 * fixing handed on to TorrentPath, and the random index that Toolbox::Randomize draws for each
 * element it moves. The functions keep no state between calls, except RandomIndex, whose one
 * generator is shared by all threads behind a mutex.
 */
#include "engine/metainfo/Toolbox.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <random>

#include "engine/metainfo/TorrentPath.h"
#include "platform/crypto/Random.h"

namespace Zelvano::Common::Toolbox {

bool ByteMatch(std::span<const uint8_t> array1, std::span<const uint8_t> array2) noexcept {
    // An empty span may hold a null pointer, which memcmp must not be given even for zero bytes.
    return array1.size() == array2.size() &&
           (array1.empty() || std::memcmp(array1.data(), array2.data(), array1.size()) == 0);
}

bool ByteMatch(std::span<const uint8_t> array1, int offset1, std::span<const uint8_t> array2, int offset2,
               int count) noexcept {
    // Tested before the offsets, so a count of 0 matches even with a negative offset.
    if (count < 1) {
        return true;
    }
    if (offset1 < 0 || offset2 < 0) {
        return false;
    }
    auto fits = [count](std::span<const uint8_t> array, int offset) {
        // Subtracting only after the offset is known to be within the array keeps the unsigned
        // difference from wrapping: size 20, offset 15 leaves 5, so a count of 6 fails.
        return static_cast<size_t>(offset) <= array.size() &&
               array.size() - static_cast<size_t>(offset) >= static_cast<size_t>(count);
    };
    if (!fits(array1, offset1) || !fits(array2, offset2)) {
        return false;
    }
    return std::memcmp(array1.data() + offset1, array2.data() + offset2, static_cast<size_t>(count)) == 0;
}

namespace {

// Swapping twice restores the value, so NetworkToHostOrder can reuse it. On a little-endian host
// 0x1234 becomes 0x3412.
template <typename T>
T Swap(T value) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        return value;
    } else {
        using U = std::make_unsigned_t<T>;
        U u = static_cast<U>(value);
        if constexpr (sizeof(T) == 2) {
            u = __builtin_bswap16(u);
        } else if constexpr (sizeof(T) == 4) {
            u = __builtin_bswap32(u);
        } else {
            u = __builtin_bswap64(u);
        }
        return static_cast<T>(u);
    }
}

}  // namespace

int16_t HostToNetworkOrder(int16_t value) noexcept { return Swap(value); }
uint16_t HostToNetworkOrder(uint16_t value) noexcept { return Swap(value); }
int32_t HostToNetworkOrder(int32_t value) noexcept { return Swap(value); }
uint32_t HostToNetworkOrder(uint32_t value) noexcept { return Swap(value); }
int64_t HostToNetworkOrder(int64_t value) noexcept { return Swap(value); }
uint64_t HostToNetworkOrder(uint64_t value) noexcept { return Swap(value); }

// GenerateFilesystemName lives with Torrent (Torrent.cpp).

std::string FixInvalidFileNameChars(std::string_view path, char replacement) {
    return TorrentPath::FixFileName(path, replacement);
}

std::string FixInvalidPathChars(std::string_view path, char replacement) {
    return TorrentPath::Sanitise(path, replacement);
}

namespace Detail {

size_t RandomIndex(size_t bound) {
    // Returns before bound - 1 could wrap for 0; a bound of 1 needs no draw.
    if (bound < 2) {
        return 0;
    }
    // Torrents load on pool threads while trackers shuffle on the loop: one generator, one lock.
    static std::mutex guard;
    // Seeded once, on the first call that gets here, from two 32-bit values forming the high and
    // low halves.
    static std::mt19937_64 generator(
        (static_cast<uint64_t>(Rivulo::Platform::RandomUInt32()) << 32) | Rivulo::Platform::RandomUInt32());
    std::lock_guard lock(guard);
    // The distribution includes both ends, hence bound - 1. The draw changes the generator, so it
    // must happen under the lock.
    return std::uniform_int_distribution<size_t>(0, bound - 1)(generator);
}

}  // namespace Detail

}  // namespace Zelvano::Common::Toolbox
