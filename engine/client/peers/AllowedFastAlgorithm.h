#pragma once

// The allowed-fast set of the fast extension: the pieces a peer may fetch while choked, computed
// from its address and the info hash, so that both sides agree on it. The set is the first `count`
// distinct indices of a SHA-1 chain over the address (lowest byte cleared) and the info hash, at
// most one per piece. Callable from any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/metainfo/InfoHash.h"

namespace Zelvano::Client {

class AllowedFastAlgorithm {
public:
    static constexpr int32_t AllowedFastPieceCount = 10;

    // Up to AllowedFastPieceCount indices.
    static std::vector<int32_t> Calculate(std::span<const uint8_t> addressBytes, const InfoHash& infoHash,
                                          uint32_t numberOfPieces);
    // min(count, numberOfPieces) distinct indices in the order the chain yields them. An IPv4-mapped
    // IPv6 address counts as its IPv4 address; another IPv6 address uses its first four bytes.
    // ArgumentException ("addressBytes") for fewer than 4 bytes; ArgumentOutOfRangeException
    // ("count") for a negative count.
    static std::vector<int32_t> Calculate(std::span<const uint8_t> addressBytes, const InfoHash& infoHash,
                                          int32_t count, uint32_t numberOfPieces);
};

}  // namespace Zelvano::Client
