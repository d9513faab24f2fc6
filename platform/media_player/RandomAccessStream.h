#pragma once

// A random-access stream of bytes that may still be arriving (a torrent's file while it downloads):
// ReadAsync completes when the bytes are there. Implemented by the app.

#include <cstdint>
#include <vector>

#include "platform/core/Cancellation.h"
#include "platform/core/Task.h"

namespace Rivulo::Platform::Media::Playback {

class IRandomAccessStream {
public:
    virtual ~IRandomAccessStream() = default;
    // The file's full size (known before the bytes are).
    virtual std::uint64_t Size() const = 0;
    virtual void Seek(std::uint64_t position) = 0;
    virtual std::uint64_t Position() const = 0;
    // Up to count bytes at the position (fewer only at the end); the position moves past them.
    virtual Task<std::vector<std::uint8_t>> ReadAsync(std::uint32_t count, CancellationToken cancel) = 0;
};

}  // namespace Rivulo::Platform::Media::Playback
