#pragma once

// The player's view of a streamable file: Playback::IRandomAccessStream over a StreamableFileStream.
// A read gives `count` bytes, or fewer only at the end of the file: it reads the file stream again
// after each short read (a short read there means the next piece is still on the way) and passes
// the cancellation token to every one of them, so a cancelled token ends a waiting read with
// OperationCanceledException. A seek to the position the stream is at is not passed on once the
// streaming picker is installed (the player seeks before every read).
//
// Threads: as the file stream (any). The adapter keeps the file stream alive; disposing it is the
// owner's business.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/Model/StreamableFileStream.h"
#include "platform/media_player/RandomAccessStream.h"

namespace Rivulo::Model {

class StreamableRandomAccessStream final : public Rivulo::Platform::Media::Playback::IRandomAccessStream {
public:
    explicit StreamableRandomAccessStream(std::shared_ptr<StreamableFileStream> stream);

    std::uint64_t Size() const override;
    void Seek(std::uint64_t position) override;
    std::uint64_t Position() const override;
    Rivulo::Platform::Task<std::vector<std::uint8_t>> ReadAsync(std::uint32_t count,
                                                                 Rivulo::Platform::CancellationToken cancel) override;

    const std::shared_ptr<StreamableFileStream>& Stream() const noexcept { return stream_; }

private:
    const std::shared_ptr<StreamableFileStream> stream_;
};

}  // namespace Rivulo::Model
