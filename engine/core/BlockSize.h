#pragma once

// The block: what a peer asks for in one request and the most a disk write holds (16 KiB); a
// metadata piece has the same size.

#include <cstdint>

namespace Zelvano::Client {

inline constexpr int32_t kBlockSize = 16384;

}  // namespace Zelvano::Client
