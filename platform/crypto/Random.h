#pragma once

// Cryptographically strong random bytes (peer ids, keys, tokens). Throws CryptoError rather than
// ever hand back bytes it could not fill.

#include <cstdint>
#include <span>
#include <vector>

namespace Rivulo::Platform {

void RandomBytes(std::span<uint8_t> out);
std::vector<uint8_t> RandomBytes(size_t count);
uint32_t RandomUInt32();

}  // namespace Rivulo::Platform
