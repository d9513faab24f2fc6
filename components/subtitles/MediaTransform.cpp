/*
 * Copies each ARGB32 video frame into the caller's output buffer and lets the current renderer
 * draw on the copy. The caller sets matching input and output types, hands in one sample through
 * ProcessInput and fetches the result through ProcessOutput; held_ carries the sample between the
 * two. Subtitles arrive separately, either as whole SRT or VobSub data that installs a new
 * renderer, or as samples on stream 1 that feed the installed one. prepared_ spares the renderer a
 * fresh initialisation for each frame; changing a type or ending streaming clears it, and
 * PrepareStreaming sets it again.
 */
#include "components/subtitles/MediaTransform.h"

#include <cstdlib>

#include "components/subtitles/SrtReader.h"
#include "components/subtitles/Text.h"
#include "components/subtitles/VobSubReader.h"
#include "platform/media/Formats.h"
#include "platform/media/MediaGuids.h"

namespace Captivo {

using namespace Rivulo::Platform::Media;

namespace {

// Accepts ARGB32 video that has a frame size. A missing interlace mode passes; the two
// single-field modes are refused, because such a sample holds one field and not a full picture.
HRESULT ValidateType(IMFMediaType* type) {
    Guid major;
    Guid subtype;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_ARGB32) {
        return MF_E_INVALIDMEDIATYPE;
    }
    std::uint32_t interlace = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_INTERLACE_MODE, &interlace)) &&
        (interlace == MFVideoInterlace_FieldSingleUpper || interlace == MFVideoInterlace_FieldSingleLower)) {
        return MF_E_INVALIDMEDIATYPE;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The size is not used here: a type without MF_MT_FRAME_SIZE is refused through this call's
    // result.
    return MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
}

}  // namespace

// Gives the signed distance in bytes from one row to the next, negative when the rows run
// bottom-up. *stride is written only on success.
HRESULT GetDefaultStride(IMFMediaType* type, std::int32_t* stride) {
    std::uint32_t value = 0;
    // The attribute is stored unsigned but holds a signed value: 0xFFFFE200 reads back as -7680, a
    // bottom-up image 1920 pixels wide.
    if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &value))) {
        *stride = static_cast<std::int32_t>(value);
        return S_OK;
    }
    Guid subtype;
    HRESULT hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) {
        return hr;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    hr = MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    if (FAILED(hr)) {
        return hr;
    }
    // Four bytes a pixel must fit a signed 32-bit stride: 0x1FFFFFFF * 4 is 0x7FFFFFFC, and one
    // pixel more would overflow.
    if (width > 0x1FFFFFFF) {
        return MF_E_INVALIDMEDIATYPE;
    }
    // Not stored back into the type: the caller's type would then differ from its counterpart.
    *stride = static_cast<std::int32_t>(width * 4);
    return S_OK;
}

BufferLock::~BufferLock() { Unlock(); }

// Whichever reference is set tells which unlock matches the lock taken. Clearing both makes a
// second call do nothing. scanline0_ and pitch_ keep their old values, so they mean something only
// while a lock is held.
void BufferLock::Unlock() {
    if (buffer2d_) {
        buffer2d_->Unlock2D();
    } else if (buffer_) {
        buffer_->Unlock();
    }
    buffer2d_ = nullptr;
    buffer_ = nullptr;
}

// Tries IMF2DBuffer2, then IMF2DBuffer, then the plain lock. A 2D lock that fails falls through to
// the next way, but one that succeeds on too small a buffer is undone and ends the call. The
// references are set only after the checks, so a failed call leaves nothing for Unlock to release.
HRESULT BufferLock::Lock(IMFMediaBuffer* buffer, MF2DBuffer_LockFlags flags, std::int32_t stride,
                         std::uint32_t height) {
    Unlock();
    // Every row must lie inside the buffer, whichever way the image runs.
    const std::uint64_t minimum = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(stride))) * height;
    // Widened to 64 bits first, since the absolute value of INT32_MIN does not fit in 32.
    const auto absolute = [](std::int32_t v) { return std::abs(static_cast<std::int64_t>(v)); };
    if (auto two = QueryInterface<IMF2DBuffer2>(buffer)) {
        std::uint8_t* start = nullptr;
        std::uint32_t length = 0;
        if (SUCCEEDED(two->Lock2DSize(flags, &scanline0_, &pitch_, &start, &length))) {
            // The buffer may choose a pitch wider than stride; a narrower one is refused. For 1920
            // by 1080 at stride 7680 the length must be at least 8294400.
            if (length < minimum || absolute(pitch_) < absolute(stride)) {
                two->Unlock2D();
                return MF_E_BUFFERTOOSMALL;
            }
            buffer2d_ = two;
            return S_OK;
        }
    }
    if (auto two = QueryInterface<IMF2DBuffer>(buffer)) {
        std::uint32_t length = 0;
        // Lock2D reports no length, so the contiguous length is asked for and checked instead.
        if (SUCCEEDED(two->GetContiguousLength(&length)) && SUCCEEDED(two->Lock2D(&scanline0_, &pitch_))) {
            if (length < minimum || absolute(pitch_) < absolute(stride)) {
                two->Unlock2D();
                return MF_E_BUFFERTOOSMALL;
            }
            buffer2d_ = two;
            return S_OK;
        }
    }
    std::uint8_t* data = nullptr;
    std::uint32_t maxLength = 0;
    HRESULT hr = buffer->Lock(&data, &maxLength, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    if (maxLength < minimum) {
        buffer->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    buffer_ = buffer;
    // A plain buffer reports no pitch, so the requested stride is used. With a negative stride the
    // top row lies last in memory: -7680 and height 1080 put the first scanline at data + 7680 *
    // 1079, and adding the pitch walks back towards data.
    pitch_ = stride;
    scanline0_ = stride < 0 && height > 0 ? data + static_cast<std::size_t>(-static_cast<std::int64_t>(stride)) * (height - 1)
                                          : data;
    return S_OK;
}

// Creates both attribute stores up front, so their getters need not check for them. A failure is
// thrown as std::bad_alloc, whatever the HRESULT was.
MediaTransform::MediaTransform() {
    HRESULT hr = MFCreateAttributes(attributes_.Put(), 3);
    if (SUCCEEDED(hr)) {
        // Frames are system memory: not Direct3D-aware.
        hr = attributes_->SetUINT32(MF_SA_D3D11_AWARE, 0);
    }
    if (SUCCEEDED(hr)) {
        hr = MFCreateAttributes(outputStreamAttributes_.Put(), 1);
    }
    if (FAILED(hr)) {
        throw std::bad_alloc();
    }
}

MediaTransform::~MediaTransform() = default;

// Publishes this object's ICaptivo interface in the given property set, through which its holder
// can reach the subtitle calls. A null set succeeds and publishes nothing.
HRESULT MediaTransform::SetProperties(IPropertySet* configuration) {
    if (configuration == nullptr) {
        return S_OK;
    }
    configuration->Insert("captivo", static_cast<ICaptivo*>(this), nullptr);
    return S_OK;
}

// Builds the renderer before taking the lock, so that frames do not wait for it. The new renderer
// replaces the current one; subtitles are not merged.
HRESULT MediaTransform::InstallRenderer(std::shared_ptr<SubtitleReader> reader) {
    auto renderer = std::make_unique<TextSubtitleRenderer>(std::move(reader));
    // Declared before the guard and therefore destroyed after it: the previous renderer is torn
    // down once lock_ is free.
    std::unique_ptr<TextSubtitleRenderer> old;
    std::lock_guard guard(lock_);
    HRESULT hr = S_OK;
    // Once prepared_ is set, PrepareStreaming returns early and would not initialise this
    // renderer, so it is done here.
    if (prepared_) {
        hr = renderer->Initialize(width_, height_);
    }
    old = std::move(renderer_);
    renderer_ = std::move(renderer);
    return hr;
}

// If building the reader or the renderer runs out of memory, the swap is not reached and the
// installed renderer stays.
HRESULT MediaTransform::SetSrtSubtitles(std::span<const std::uint8_t> data) {
    try {
        return InstallRenderer(std::make_shared<SrtReader>(DecodeSubtitleBytes(data)));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// idx and index are both decoded as subtitle text, and index is trimmed. The sub bytes are copied
// into a vector, so the caller's span need not outlive the call.
HRESULT MediaTransform::SetVobSubSubtitles(const std::string& idx, std::span<const std::uint8_t> sub,
                                           const std::string& index) {
    try {
        const std::u32string idxText =
            DecodeSubtitleText({reinterpret_cast<const std::uint8_t*>(idx.data()), idx.size()});
        const std::u32string track =
            DecodeSubtitleText({reinterpret_cast<const std::uint8_t*>(index.data()), index.size()});
        return InstallRenderer(
            std::make_shared<VobSubReader>(idxText, std::vector<std::uint8_t>(sub.begin(), sub.end()), Trim(track)));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Later frames are only copied. As in InstallRenderer, the old renderer is destroyed after
// unlocking.
HRESULT MediaTransform::RemoveSubtitles() {
    std::unique_ptr<TextSubtitleRenderer> old;
    std::lock_guard guard(lock_);
    old = std::move(renderer_);
    return S_OK;
}

// Minimum and maximum are equal, so the stream count is fixed. The subtitle input on stream 1 is
// announced neither here nor in GetStreamCount.
HRESULT MediaTransform::GetStreamLimits(std::uint32_t* inputMinimum, std::uint32_t* inputMaximum,
                                        std::uint32_t* outputMinimum, std::uint32_t* outputMaximum) {
    if (!inputMinimum || !inputMaximum || !outputMinimum || !outputMaximum) {
        return E_POINTER;
    }
    *inputMinimum = *inputMaximum = *outputMinimum = *outputMaximum = 1;
    return S_OK;
}

HRESULT MediaTransform::GetStreamCount(std::uint32_t* inputs, std::uint32_t* outputs) {
    if (!inputs || !outputs) {
        return E_POINTER;
    }
    *inputs = *outputs = 1;
    return S_OK;
}

// By the transform contract E_NOTIMPL means that stream identifiers equal their indexes, so the
// input and the output are both 0.
HRESULT MediaTransform::GetStreamIDs(std::uint32_t, std::uint32_t*, std::uint32_t, std::uint32_t*) { return E_NOTIMPL; }

// cbSize is 0 until an input type is set, and also when UpdateFormatInfo could not accept its
// size.
HRESULT MediaTransform::GetInputStreamInfo(std::uint32_t stream, MFT_INPUT_STREAM_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    std::lock_guard guard(lock_);
    *info = {};
    info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
    info->cbSize = inputType_ ? imageSize_ : 0;
    return S_OK;
}

// Sized from the input type, which equals the output type once both are set. No flag offers
// samples made by the transform, so the caller must allocate one, and ProcessOutput insists on it.
HRESULT MediaTransform::GetOutputStreamInfo(std::uint32_t stream, MFT_OUTPUT_STREAM_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    std::lock_guard guard(lock_);
    *info = {};
    info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE;
    info->cbSize = inputType_ ? imageSize_ : 0;
    return S_OK;
}

HRESULT MediaTransform::GetAttributes(IMFAttributes** attributes) {
    if (!attributes) {
        return E_POINTER;
    }
    std::lock_guard guard(lock_);
    return attributes_.CopyTo(attributes);
}

HRESULT MediaTransform::GetInputStreamAttributes(std::uint32_t, IMFAttributes**) { return E_NOTIMPL; }

HRESULT MediaTransform::GetOutputStreamAttributes(std::uint32_t stream, IMFAttributes** attributes) {
    if (!attributes) {
        return E_POINTER;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    return outputStreamAttributes_.CopyTo(attributes);
}

HRESULT MediaTransform::DeleteInputStream(std::uint32_t) { return E_NOTIMPL; }
HRESULT MediaTransform::AddInputStreams(std::uint32_t, std::uint32_t*) { return E_NOTIMPL; }

// Offers one type, at index 0. Once the other side has a type, that type is the offer, since
// SetType demands equality. Before that the offer is partial, and the caller must add a frame size
// to pass ValidateType. Callers hold lock_.
HRESULT MediaTransform::AvailableType(std::uint32_t stream, std::uint32_t index, IMFMediaType* counterpart,
                                      IMFMediaType** type) {
    if (!type) {
        return E_INVALIDARG;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (index != 0) {
        return MF_E_NO_MORE_TYPES;
    }
    if (counterpart) {
        return Ref<IMFMediaType>(counterpart).CopyTo(type);
    }
    Ref<IMFMediaType> partial;
    HRESULT hr = MFCreateMediaType(partial.Put());
    if (SUCCEEDED(hr)) {
        hr = partial->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    }
    if (SUCCEEDED(hr)) {
        hr = partial->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
    }
    return SUCCEEDED(hr) ? partial.CopyTo(type) : hr;
}

HRESULT MediaTransform::GetInputAvailableType(std::uint32_t stream, std::uint32_t index, IMFMediaType** type) {
    std::lock_guard guard(lock_);
    return AvailableType(stream, index, outputType_.Get(), type);
}

HRESULT MediaTransform::GetOutputAvailableType(std::uint32_t stream, std::uint32_t index, IMFMediaType** type) {
    std::lock_guard guard(lock_);
    return AvailableType(stream, index, inputType_.Get(), type);
}

// Sets one side's type, or clears it when type is null. With the test-only flag the same checks
// run and nothing changes.
HRESULT MediaTransform::SetType(std::uint32_t stream, IMFMediaType* type, std::uint32_t flags, bool input) {
    if ((flags & ~MFT_SET_TYPE_TEST_ONLY) != 0) {
        return E_INVALIDARG;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    std::lock_guard guard(lock_);
    // The held frame was accepted under the current types, so they stay fixed until ProcessOutput
    // or a flush releases it.
    if (held_) {
        return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    }
    if (type) {
        IMFMediaType* counterpart = input ? outputType_.Get() : inputType_.Get();
        if (counterpart) {
            std::uint32_t equal = 0;
            // IsEqual returns S_FALSE for differing types, which SUCCEEDED would let through, so
            // exactly S_OK is required.
            if (type->IsEqual(counterpart, &equal) != S_OK) {
                return MF_E_INVALIDMEDIATYPE;
            }
        } else {
            const HRESULT hr = ValidateType(type);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    if (flags & MFT_SET_TYPE_TEST_ONLY) {
        return S_OK;
    }
    if (input) {
        inputType_ = type;
        UpdateFormatInfo();
    } else {
        outputType_ = type;
    }
    // The frame size may have changed, so the renderer must be initialised again before the next
    // frame.
    prepared_ = false;
    return S_OK;
}

HRESULT MediaTransform::SetInputType(std::uint32_t stream, IMFMediaType* type, std::uint32_t flags) {
    return SetType(stream, type, flags, true);
}

HRESULT MediaTransform::SetOutputType(std::uint32_t stream, IMFMediaType* type, std::uint32_t flags) {
    return SetType(stream, type, flags, false);
}

// Zeroes the three values first, so a missing type or an unusable size leaves 0 in all of them and
// not a mix of old and new.
void MediaTransform::UpdateFormatInfo() {
    width_ = height_ = imageSize_ = 0;
    if (!inputType_) {
        return;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t stride = 0;
    if (FAILED(MFGetAttributeSize(inputType_.Get(), MF_MT_FRAME_SIZE, &width, &height)) ||
        FAILED(GetDefaultStride(inputType_.Get(), &stride))) {
        return;
    }
    // Computed in 64 bits so that the range check sees the true product: stride 7680 or -7680 and
    // height 1080 give 8294400.
    const std::uint64_t size = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(stride))) * height;
    if (size > UINT32_MAX || width > 0x1FFFFFFF || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF) {
        return;
    }
    width_ = width;
    height_ = height;
    imageSize_ = static_cast<std::uint32_t>(size);
}

HRESULT MediaTransform::GetInputCurrentType(std::uint32_t stream, IMFMediaType** type) {
    if (!type) {
        return E_POINTER;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    std::lock_guard guard(lock_);
    return inputType_ ? inputType_.CopyTo(type) : MF_E_TRANSFORM_TYPE_NOT_SET;
}

HRESULT MediaTransform::GetOutputCurrentType(std::uint32_t stream, IMFMediaType** type) {
    if (!type) {
        return E_POINTER;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    std::lock_guard guard(lock_);
    return outputType_ ? outputType_.CopyTo(type) : MF_E_TRANSFORM_TYPE_NOT_SET;
}

// Input is accepted while held_ is empty, and GetOutputStatus reports the reverse. ProcessInput
// also wants both types set.
HRESULT MediaTransform::GetInputStatus(std::uint32_t stream, std::uint32_t* flags) {
    if (!flags) {
        return E_POINTER;
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    std::lock_guard guard(lock_);
    *flags = held_ ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
}

HRESULT MediaTransform::GetOutputStatus(std::uint32_t* flags) {
    if (!flags) {
        return E_POINTER;
    }
    std::lock_guard guard(lock_);
    *flags = held_ ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
    return S_OK;
}

HRESULT MediaTransform::SetOutputBounds(std::int64_t, std::int64_t) { return E_NOTIMPL; }
HRESULT MediaTransform::ProcessEvent(std::uint32_t, IMFMediaEvent*) { return E_NOTIMPL; }

// Called on begin-streaming and by ProcessInput and ProcessOutput, so a caller that skips the
// message still gets an initialised renderer. If Initialize fails, prepared_ stays false and the
// next call tries again.
HRESULT MediaTransform::PrepareStreaming() {
    if (prepared_) {
        return S_OK;
    }
    if (renderer_) {
        const HRESULT hr = renderer_->Initialize(width_, height_);
        if (FAILED(hr)) {
            return hr;
        }
    }
    prepared_ = true;
    return S_OK;
}

HRESULT MediaTransform::ProcessMessage(MFT_MESSAGE_TYPE message, std::uintptr_t) {
    std::lock_guard guard(lock_);
    switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH: held_ = nullptr; return S_OK;
        // Frames are system memory: there is no device to take.
        case MFT_MESSAGE_SET_D3D_MANAGER: return E_NOTIMPL;
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: return PrepareStreaming();
        case MFT_MESSAGE_NOTIFY_END_STREAMING: prepared_ = false; return S_OK;
        // Other messages, drain among them, need no work: a held frame can still be fetched with
        // ProcessOutput.
        default: return S_OK;
    }
}

HRESULT MediaTransform::ProcessInput(std::uint32_t stream, IMFSample* sample, std::uint32_t flags) {
    if (!sample) {
        return E_POINTER;
    }
    if (flags != 0) {
        return E_INVALIDARG;
    }
    // Branches off before the lock is taken, because AddSubtitleSample locks the same
    // non-recursive mutex.
    if (stream == 1) {
        return AddSubtitleSample(sample);
    }
    if (stream != 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    std::lock_guard guard(lock_);
    if (!inputType_ || !outputType_ || held_) {
        return MF_E_NOTACCEPTING;
    }
    // Prepared before the sample is kept, so a failure leaves held_ empty.
    const HRESULT hr = PrepareStreaming();
    if (FAILED(hr)) {
        return hr;
    }
    held_ = sample;
    return S_OK;
}

// Passes the sample's first buffer to the renderer with its time and duration, both of which must
// be present. Without a renderer the sample is dropped and success returned.
HRESULT MediaTransform::AddSubtitleSample(IMFSample* sample) {
    std::lock_guard guard(lock_);
    if (!renderer_) {
        return S_OK;
    }
    std::int64_t time = 0;
    std::int64_t duration = 0;
    Ref<IMFMediaBuffer> buffer;
    HRESULT hr = sample->GetSampleTime(&time);
    if (SUCCEEDED(hr)) {
        hr = sample->GetSampleDuration(&duration);
    }
    if (SUCCEEDED(hr)) {
        hr = sample->GetBufferByIndex(0, buffer.Put());
    }
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    if (SUCCEEDED(hr)) {
        hr = buffer->Lock(&data, nullptr, &length);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (length > 0) {
        // std::bad_alloc is caught here so that the Unlock below is still reached.
        try {
            const std::vector<std::uint8_t> bytes(data, data + length);
            hr = renderer_->AddSubtitle(bytes, time, duration);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    buffer->Unlock();
    return hr;
}

HRESULT MediaTransform::DrawFrame(IMFMediaBuffer* input, IMFMediaBuffer* output, bool hasTime, std::int64_t time) {
    std::int32_t inputStride = 0;
    std::int32_t outputStride = 0;
    HRESULT hr = GetDefaultStride(inputType_.Get(), &inputStride);
    if (SUCCEEDED(hr)) {
        hr = GetDefaultStride(outputType_.Get(), &outputStride);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Both locks end when this method returns, before ProcessOutput sets the output buffer's
    // length.
    BufferLock in;
    BufferLock out;
    hr = in.Lock(input, MF2DBuffer_LockFlags_Read, inputStride, height_);
    if (SUCCEEDED(hr)) {
        hr = out.Lock(output, MF2DBuffer_LockFlags_Write, outputStride, height_);
    }
    if (SUCCEEDED(hr)) {
        // Each side keeps its own signed pitch, so padding may differ between them; only width_ *
        // 4 bytes of each row are copied.
        hr = MFCopyImage(out.Scanline0(), out.Pitch(), in.Scanline0(), in.Pitch(), width_ * 4, height_);
    }
    if (SUCCEEDED(hr) && renderer_ && hasTime) {
        // A failed drawing leaves the copied frame without subtitles.
        renderer_->ProcessFrame(out.Scanline0(), out.Pitch(), time);
    }
    return hr;
}

HRESULT MediaTransform::ProcessOutput(std::uint32_t flags, std::uint32_t count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                      std::uint32_t* status) {
    if (flags != 0) {
        return E_INVALIDARG;
    }
    if (!buffers || !status) {
        return E_POINTER;
    }
    if (count != 1 || !buffers[0].pSample) {
        return E_INVALIDARG;
    }
    std::lock_guard guard(lock_);
    if (!held_) {
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    // The frame leaves held_ before the steps that can fail: an error below loses this frame, but
    // the next input can be accepted.
    Ref<IMFSample> input = std::move(held_);
    held_ = nullptr;
    HRESULT hr = PrepareStreaming();
    if (FAILED(hr)) {
        return hr;
    }
    IMFSample* output = buffers[0].pSample;
    Ref<IMFMediaBuffer> inputBuffer;
    Ref<IMFMediaBuffer> outputBuffer;
    hr = input->GetBufferByIndex(0, inputBuffer.Put());
    if (SUCCEEDED(hr)) {
        hr = output->GetBufferByIndex(0, outputBuffer.Put());
    }
    if (FAILED(hr)) {
        return hr;
    }
    std::int64_t duration = 0;
    if (SUCCEEDED(input->GetSampleDuration(&duration))) {
        hr = output->SetSampleDuration(duration);
        if (FAILED(hr)) {
            return hr;
        }
    }
    std::int64_t time = 0;
    // A missing time is no error: the frame is still copied, but no subtitles are drawn, as there
    // is no moment to look them up by.
    const bool hasTime = SUCCEEDED(input->GetSampleTime(&time));
    if (hasTime) {
        output->SetSampleTime(time);
    }
    hr = DrawFrame(inputBuffer.Get(), outputBuffer.Get(), hasTime, time);
    if (FAILED(hr)) {
        return hr;
    }
    buffers[0].dwStatus = 0;
    *status = 0;
    return outputBuffer->SetCurrentLength(imageSize_);
}

}  // namespace Captivo
