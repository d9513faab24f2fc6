/*
 * Derives a short list of piece indices from a peer's address and an info hash. The address and
 * hash form a 24-byte seed, which is hashed again and again; each digest yields five candidates
 * until enough distinct ones are found. No state is kept between calls.
 */
#include "engine/client/peers/AllowedFastAlgorithm.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/metainfo/Exceptions.h"
#include "platform/crypto/Hash.h"

namespace Zelvano::Client {

namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

std::vector<int32_t> AllowedFastAlgorithm::Calculate(std::span<const uint8_t> addressBytes, const InfoHash& infoHash,
                                                     uint32_t numberOfPieces) {
    return Calculate(addressBytes, infoHash, AllowedFastPieceCount, numberOfPieces);
}

std::vector<int32_t> AllowedFastAlgorithm::Calculate(std::span<const uint8_t> addressBytes, const InfoHash& infoHash,
                                                     int32_t count, uint32_t numberOfPieces) {
    if (addressBytes.size() < 4) {
        throw ArgumentException("The address needs at least 4 bytes", "addressBytes");
    }
    if (count < 0) {
        throw ArgumentOutOfRangeException("count");
    }
    std::span<const uint8_t> address = addressBytes.first(4);
    if (addressBytes.size() == 16 && std::memcmp(addressBytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
        address = addressBytes.subspan(12, 4);
    }

    // The cap lets the loop below end: with 3 pieces there are only 3 distinct indices, and a wish
    // for 10 would never be met. Returning early on 0 also keeps the modulo from dividing by zero.
    const size_t wanted = std::min<size_t>(static_cast<size_t>(count), numberOfPieces);
    std::vector<int32_t> result;
    result.reserve(wanted);
    if (wanted == 0) {
        return result;
    }

    std::array<uint8_t, 24> seed{};
    std::copy(address.begin(), address.end(), seed.begin());
    seed[3] = 0;  // the whole /24 shares one set
    // The 20 hash bytes fill the seed after the 4 address bytes.
    std::copy(infoHash.Hash().begin(), infoHash.Hash().end(), seed.begin() + 4);

    Rivulo::Platform::Sha1::Digest x = Rivulo::Platform::Sha1::Compute(seed);
    for (;;) {
        for (size_t i = 0; i < 5; ++i) {
            // Reads four digest bytes as a big-endian number: 00 00 01 02 is 258, which gives
            // index 58 for 100 pieces.
            const uint32_t y = uint32_t{x[4 * i]} << 24 | uint32_t{x[4 * i + 1]} << 16 | uint32_t{x[4 * i + 2]} << 8 |
                               uint32_t{x[4 * i + 3]};
            const auto index = static_cast<int32_t>(y % numberOfPieces);
            if (std::find(result.begin(), result.end(), index) == result.end()) {
                result.push_back(index);
                if (result.size() == wanted) {
                    return result;
                }
            }
        }
        x = Rivulo::Platform::Sha1::Compute(x);
    }
}

}  // namespace Zelvano::Client
