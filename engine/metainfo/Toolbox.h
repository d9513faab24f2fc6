#pragma once

// Small shared operations of the engine. Toolbox is a namespace so that the parts of it that belong
// to the runtime (event raising, network state) can live in their own headers.

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/metainfo/EncryptionTypes.h"

namespace Zelvano::Common {

class Torrent;

namespace Toolbox {

// Same length and same bytes.
bool ByteMatch(std::span<const uint8_t> array1, std::span<const uint8_t> array2) noexcept;

// `count` bytes from each offset are equal. True for a count below 1; false when either array holds
// fewer than `count` bytes from its offset (a negative offset included).
bool ByteMatch(std::span<const uint8_t> array1, int offset1, std::span<const uint8_t> array2, int offset2,
               int count) noexcept;

// Every kind in `check` is also in `available`.
constexpr bool HasEncryption(EncryptionTypes available, EncryptionTypes check) noexcept {
    return (available & check) == check;
}

// Byte order of wire integers (the wire is big-endian).
int16_t HostToNetworkOrder(int16_t value) noexcept;
uint16_t HostToNetworkOrder(uint16_t value) noexcept;
int32_t HostToNetworkOrder(int32_t value) noexcept;
uint32_t HostToNetworkOrder(uint32_t value) noexcept;
int64_t HostToNetworkOrder(int64_t value) noexcept;
uint64_t HostToNetworkOrder(uint64_t value) noexcept;
inline int16_t NetworkToHostOrder(int16_t value) noexcept { return HostToNetworkOrder(value); }
inline uint16_t NetworkToHostOrder(uint16_t value) noexcept { return HostToNetworkOrder(value); }
inline int32_t NetworkToHostOrder(int32_t value) noexcept { return HostToNetworkOrder(value); }
inline uint32_t NetworkToHostOrder(uint32_t value) noexcept { return HostToNetworkOrder(value); }
inline int64_t NetworkToHostOrder(int64_t value) noexcept { return HostToNetworkOrder(value); }
inline uint64_t NetworkToHostOrder(uint64_t value) noexcept { return HostToNetworkOrder(value); }

// A folder or file name for the torrent: its name fixed as a file name, or the info hash in 40 hex
// digits when nothing of the name is left.
std::string GenerateFilesystemName(const Torrent& torrent);

// One name: invalid characters (NUL, controls, '/', '\') replaced, trailing dots removed.
std::string FixInvalidFileNameChars(std::string_view path, char replacement);

// A relative path that stays inside its folder, components joined with '\' (see TorrentPath.h).
std::string FixInvalidPathChars(std::string_view path, char replacement);

namespace Detail {
// A uniform value in [0, bound) from the shared generator; safe from any thread.
size_t RandomIndex(size_t bound);
}  // namespace Detail

// Shuffles in place, every order equally likely.
template <typename List>
void Randomize(List& list) {
    List copy = std::move(list);
    list.clear();
    while (!copy.empty()) {
        size_t index = Detail::RandomIndex(copy.size());
        list.push_back(std::move(copy[index]));
        copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

template <typename List>
void Switch(List& list, size_t first, size_t second) {
    if (first >= list.size() || second >= list.size()) {
        throw std::out_of_range("index");
    }
    using std::swap;
    swap(list[first], list[second]);
}

template <typename Sequence, typename Predicate>
int Count(const Sequence& sequence, Predicate&& predicate) {
    int count = 0;
    for (const auto& item : sequence) {
        if (predicate(item)) {
            ++count;
        }
    }
    return count;
}

template <typename Sequence, typename Operation>
int64_t Accumulate(const Sequence& sequence, Operation&& operation) {
    int64_t sum = 0;
    for (const auto& item : sequence) {
        sum += static_cast<int64_t>(operation(item));
    }
    return sum;
}

}  // namespace Toolbox
}  // namespace Zelvano::Common
