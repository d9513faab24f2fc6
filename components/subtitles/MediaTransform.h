/*
 * Declares a Media Foundation transform that keeps at most one video sample, and the buffer lock
 * it copies and draws through. The type setters fix the frame size, ProcessInput fills held_, and
 * ProcessOutput empties it through DrawFrame. The subtitle calls swap renderer_ between frames.
 * Some private helpers take lock_ themselves and others expect it to be held, so check which
 * before calling one.
 */
#pragma once
// The subtitles effect "Captivo.SubtitlesEffect": a video transform with one input and one output that
// copies every ARGB32 frame and draws the active subtitles on it, plus a private input stream 1 for
// the samples of an embedded subtitle track. One lock serialises the pipeline's, the app's and the
// source's calls.
#include <memory>
#include <mutex>

#include "components/subtitles/TextSubtitleRenderer.h"
#include "platform/media/Extensions.h"
#include "platform/media/ICaptivo.h"
#include "platform/media/Transform.h"

namespace Captivo {

namespace Media = Rivulo::Platform::Media;

inline constexpr const char* kSubtitlesEffectClass = "Captivo.SubtitlesEffect";

class MediaTransform final : public Media::IMediaExtension, public Media::ICaptivo, public Media::IMFTransform {
public:
    MediaTransform();
    ~MediaTransform() override;

    // IMediaExtension
    HRESULT SetProperties(Media::IPropertySet* configuration) override;

    // ICaptivo
    HRESULT SetSrtSubtitles(std::span<const std::uint8_t> data) override;
    HRESULT SetVobSubSubtitles(const std::string& idx, std::span<const std::uint8_t> sub,
                               const std::string& index) override;
    HRESULT RemoveSubtitles() override;

    // IMFTransform
    HRESULT GetStreamLimits(std::uint32_t* inputMinimum, std::uint32_t* inputMaximum, std::uint32_t* outputMinimum,
                            std::uint32_t* outputMaximum) override;
    HRESULT GetStreamCount(std::uint32_t* inputs, std::uint32_t* outputs) override;
    HRESULT GetStreamIDs(std::uint32_t, std::uint32_t*, std::uint32_t, std::uint32_t*) override;
    HRESULT GetInputStreamInfo(std::uint32_t stream, Media::MFT_INPUT_STREAM_INFO* info) override;
    HRESULT GetOutputStreamInfo(std::uint32_t stream, Media::MFT_OUTPUT_STREAM_INFO* info) override;
    HRESULT GetAttributes(Media::IMFAttributes** attributes) override;
    HRESULT GetInputStreamAttributes(std::uint32_t, Media::IMFAttributes**) override;
    HRESULT GetOutputStreamAttributes(std::uint32_t stream, Media::IMFAttributes** attributes) override;
    HRESULT DeleteInputStream(std::uint32_t) override;
    HRESULT AddInputStreams(std::uint32_t, std::uint32_t*) override;
    HRESULT GetInputAvailableType(std::uint32_t stream, std::uint32_t index, Media::IMFMediaType** type) override;
    HRESULT GetOutputAvailableType(std::uint32_t stream, std::uint32_t index, Media::IMFMediaType** type) override;
    HRESULT SetInputType(std::uint32_t stream, Media::IMFMediaType* type, std::uint32_t flags) override;
    HRESULT SetOutputType(std::uint32_t stream, Media::IMFMediaType* type, std::uint32_t flags) override;
    HRESULT GetInputCurrentType(std::uint32_t stream, Media::IMFMediaType** type) override;
    HRESULT GetOutputCurrentType(std::uint32_t stream, Media::IMFMediaType** type) override;
    HRESULT GetInputStatus(std::uint32_t stream, std::uint32_t* flags) override;
    HRESULT GetOutputStatus(std::uint32_t* flags) override;
    HRESULT SetOutputBounds(std::int64_t, std::int64_t) override;
    HRESULT ProcessEvent(std::uint32_t, Media::IMFMediaEvent*) override;
    HRESULT ProcessMessage(Media::MFT_MESSAGE_TYPE message, std::uintptr_t parameter) override;
    HRESULT ProcessInput(std::uint32_t stream, Media::IMFSample* sample, std::uint32_t flags) override;
    HRESULT ProcessOutput(std::uint32_t flags, std::uint32_t count, Media::MFT_OUTPUT_DATA_BUFFER* buffers,
                          std::uint32_t* status) override;

private:
    // Takes lock_ itself, so call it without the lock.
    HRESULT InstallRenderer(std::shared_ptr<SubtitleReader> reader);
    HRESULT AvailableType(std::uint32_t stream, std::uint32_t index, Media::IMFMediaType* counterpart,
                          Media::IMFMediaType** type);
    // Takes lock_ itself; input selects the side to set, and the other side becomes the
    // counterpart to match.
    HRESULT SetType(std::uint32_t stream, Media::IMFMediaType* type, std::uint32_t flags, bool input);
    // Needs lock_ held. The mutex is not recursive, so this must not lock it again.
    HRESULT PrepareStreaming();
    void UpdateFormatInfo();
    // Takes lock_ itself, unlike DrawFrame and UpdateFormatInfo, which run under the caller's
    // lock.
    HRESULT AddSubtitleSample(Media::IMFSample* sample);
    // Needs both types set, since it reads a stride from each; a held frame guarantees that,
    // because types cannot change meanwhile.
    HRESULT DrawFrame(Media::IMFMediaBuffer* input, Media::IMFMediaBuffer* output, bool hasTime, std::int64_t time);

    std::mutex lock_;
    // The frame waiting between ProcessInput and ProcessOutput. While it is set, further video
    // input and type changes are refused.
    Media::Ref<Media::IMFSample> held_;
    // When this and outputType_ are both set, they were found equal by SetType.
    Media::Ref<Media::IMFMediaType> inputType_;
    Media::Ref<Media::IMFMediaType> outputType_;
    Media::Ref<Media::IMFAttributes> attributes_;
    Media::Ref<Media::IMFAttributes> outputStreamAttributes_;
    // Null while no subtitles are installed; frames are then copied unchanged.
    std::unique_ptr<TextSubtitleRenderer> renderer_;
    // Set by a successful PrepareStreaming, cleared by a type change or the end of streaming.
    bool prepared_ = false;
    // This, height_ and imageSize_ derive from inputType_ and are all 0 when it is missing or its
    // size is out of range.
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t imageSize_ = 0;
};

// The default stride of an ARGB32 type (MF_MT_DEFAULT_STRIDE, else width × 4).
HRESULT GetDefaultStride(Media::IMFMediaType* type, std::int32_t* stride);

// A 2D lock of a buffer whose rows must be at least |stride| bytes apart and hold height rows.
class BufferLock {
public:
    BufferLock() = default;
    ~BufferLock();
    // A copy would release the same lock a second time.
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;
    // Releases an earlier lock first. A buffer too small for the rows gives MF_E_BUFFERTOOSMALL
    // and stays unlocked.
    HRESULT Lock(Media::IMFMediaBuffer* buffer, Media::MF2DBuffer_LockFlags flags, std::int32_t stride,
                 std::uint32_t height);
    // The top row of the image, valid only while locked. Adding Pitch(), which may be negative,
    // moves one row down.
    std::uint8_t* Scanline0() const { return scanline0_; }
    std::int32_t Pitch() const { return pitch_; }

private:
    void Unlock();
    // Set for a plain lock, while buffer2d_ is set for a 2D one; both null means that nothing is
    // locked.
    Media::Ref<Media::IMFMediaBuffer> buffer_;
    Media::Ref<Media::IMF2DBuffer> buffer2d_;
    std::uint8_t* scanline0_ = nullptr;
    std::int32_t pitch_ = 0;
};

}  // namespace Captivo
