#pragma once

// An IMFByteStream over an IRandomAccessStream whose bytes may still be arriving. A read that has to
// wait tells the listener (the player shows Buffering) and blocks until the stream's task completes;
// Close ends a waiting read at once with MF_E_SHUTDOWN and cancels the stream's read.

#include <functional>
#include <memory>

#include "platform/media/ByteStream.h"
#include "platform/media_player/RandomAccessStream.h"

namespace Rivulo::Platform::Media::Playback {

class DownloadingByteStream final : public PositionedByteStream {
public:
    // waiting(true) before a read blocks, waiting(false) when it has ended. May be empty.
    using WaitListener = std::function<void(bool waiting)>;

    static Ref<DownloadingByteStream> Create(std::shared_ptr<IRandomAccessStream> stream, WaitListener listener);

    HRESULT GetCapabilities(std::uint32_t* capabilities) override;
    HRESULT GetLength(std::uint64_t* length) override;

    struct Shared;

private:
    DownloadingByteStream(std::shared_ptr<IRandomAccessStream> stream, WaitListener listener);
    ~DownloadingByteStream() override;
    HRESULT ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) override;
    void OnClose() override;

    std::shared_ptr<IRandomAccessStream> stream_;
    WaitListener listener_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace Rivulo::Platform::Media::Playback
