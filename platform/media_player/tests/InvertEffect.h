/*
 * Provides small media transforms and the factories that create them, so that tests can see an
 * effect's work in the output. Each transform holds one sample at a time: ProcessInput stores it,
 * ProcessOutput writes the changed data into the caller's sample and frees the slot, and a flush
 * message drops it. SetInputType comes first, since the video effect takes its frame size from it.
 * The inverting effects report to counters that live in their factory.
 */
#pragma once

// A video effect for the tests: inverts the colours of each ARGB32 frame and counts them.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/media/Activation.h"
#include "platform/media/Buffers.h"
#include "platform/media/Extensions.h"
#include "platform/media/PropertySet.h"
#include "platform/media/Transform.h"

namespace Rivulo::Platform::Media::Playback::Testing {

// Methods a test host can do without answer E_NOTIMPL. The class is not final because
// AnnouncingEffect builds on it.
class InvertEffect : public IMFTransform {
public:
    // The counters are borrowed, so their owner must outlive the effect.
    explicit InvertEffect(std::atomic<int>* frames, std::atomic<int>* flushes) : frames_(frames), flushes_(flushes) {}

    HRESULT GetStreamLimits(std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    // A fixed layout of one input and one output.
    HRESULT GetStreamCount(std::uint32_t* in, std::uint32_t* out) override {
        *in = *out = 1;
        return S_OK;
    }
    HRESULT GetStreamIDs(std::uint32_t, std::uint32_t*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(std::uint32_t, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(std::uint32_t, MFT_OUTPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(std::uint32_t, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(std::uint32_t, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT DeleteInputStream(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(std::uint32_t, std::uint32_t, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputAvailableType(std::uint32_t, std::uint32_t, IMFMediaType**) override { return E_NOTIMPL; }
    // Accepts only ARGB32 on stream 0, and fails if the type has no frame size. The size stored
    // here bounds the loops in ProcessOutput; while it is zero, no pixel is written.
    HRESULT SetInputType(std::uint32_t stream, IMFMediaType* type, std::uint32_t) override {
        Guid subtype;
        if (stream != 0 || type == nullptr || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
            subtype != MFVideoFormat_ARGB32) {
            return MF_E_INVALIDMEDIATYPE;
        }
        return MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width_, &height_);
    }
    // Takes any type unchecked. ProcessOutput still writes rows of width_ * 4 bytes, so the output
    // buffer must match the input's size.
    HRESULT SetOutputType(std::uint32_t, IMFMediaType*, std::uint32_t) override { return S_OK; }
    HRESULT GetInputCurrentType(std::uint32_t, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(std::uint32_t, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputStatus(std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetOutputStatus(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT SetOutputBounds(std::int64_t, std::int64_t) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(std::uint32_t, IMFMediaEvent*) override { return E_NOTIMPL; }
    // Only a flush has an effect; other messages are accepted and ignored.
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, std::uintptr_t) override {
        if (message == MFT_MESSAGE_COMMAND_FLUSH) {
            held_ = nullptr;
            flushes_->fetch_add(1);
        }
        return S_OK;
    }
    // A second sample is refused until ProcessOutput or a flush has emptied the slot, which makes
    // the caller alternate input and output.
    HRESULT ProcessInput(std::uint32_t stream, IMFSample* sample, std::uint32_t) override {
        if (stream != 0 || held_) return MF_E_NOTACCEPTING;
        held_ = sample;
        return S_OK;
    }
    // The caller supplies the output sample. Arguments are checked before the held sample is
    // taken, so a call refused with E_INVALIDARG does not lose the frame.
    HRESULT ProcessOutput(std::uint32_t, std::uint32_t count, MFT_OUTPUT_DATA_BUFFER* buffers,
                          std::uint32_t* status) override {
        if (count != 1 || buffers == nullptr || buffers[0].pSample == nullptr) return E_INVALIDARG;
        if (!held_) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        // Moving the reference out empties the slot, so the next ProcessInput is accepted.
        Ref<IMFSample> input = std::move(held_);
        Ref<IMFMediaBuffer> in;
        Ref<IMFMediaBuffer> out;
        input->GetBufferByIndex(0, in.Put());
        buffers[0].pSample->GetBufferByIndex(0, out.Put());
        // The 2D interface gives each buffer's own pitch; rows may be padded, and differently on
        // the two sides.
        auto in2d = QueryInterface<IMF2DBuffer>(in);
        auto out2d = QueryInterface<IMF2DBuffer>(out);
        std::uint8_t* src = nullptr;
        std::uint8_t* dst = nullptr;
        std::int32_t srcPitch = 0;
        std::int32_t dstPitch = 0;
        in2d->Lock2D(&src, &srcPitch);
        out2d->Lock2D(&dst, &dstPitch);
        for (std::uint32_t y = 0; y < height_; ++y) {
            // The pitch is signed and negative for bottom-up images. Without the cast, multiplying
            // by the unsigned y would turn it into a huge positive offset; with it, a pitch of -16
            // puts row 1 at src - 16.
            const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(srcPitch) * y;
            std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(dstPitch) * y;
            // Covers pixel bytes only and leaves row padding alone: a width of 2 gives bytes 0 to
            // 7.
            for (std::uint32_t x = 0; x < width_ * 4; ++x) {
                // ARGB32 lies in memory as B, G, R, A, so every fourth byte is alpha and is copied
                // unchanged. A colour byte of 10 becomes 245.
                d[x] = (x % 4 == 3) ? s[x] : static_cast<std::uint8_t>(255 - s[x]);
            }
        }
        out2d->Unlock2D();
        in2d->Unlock2D();
        std::int64_t time = 0;
        // Carries the presentation time over to the new sample; an input without a time leaves the
        // output's as it was.
        if (SUCCEEDED(input->GetSampleTime(&time))) buffers[0].pSample->SetSampleTime(time);
        buffers[0].dwStatus = 0;
        *status = 0;
        // Counted last, so calls that returned early are not included.
        frames_->fetch_add(1);
        return S_OK;
    }

private:
    // Both point into the factory that created the effect.
    std::atomic<int>* frames_;
    std::atomic<int>* flushes_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    // The sample waiting between ProcessInput and ProcessOutput; null when the slot is free.
    Ref<IMFSample> held_;
};

// An audio effect for the tests: halves every float sample.
class HalveEffect final : public IMFTransform {
public:
    HRESULT GetStreamLimits(std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetStreamCount(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetStreamIDs(std::uint32_t, std::uint32_t*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(std::uint32_t, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(std::uint32_t, MFT_OUTPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(std::uint32_t, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(std::uint32_t, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT DeleteInputStream(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(std::uint32_t, std::uint32_t, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputAvailableType(std::uint32_t, std::uint32_t, IMFMediaType**) override { return E_NOTIMPL; }
    // Only the float subtype matters. Rate and channel count are not read, since each value is
    // halved alike whichever channel it belongs to.
    HRESULT SetInputType(std::uint32_t, IMFMediaType* type, std::uint32_t) override {
        Guid subtype;
        if (type == nullptr || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFAudioFormat_Float) {
            return MF_E_INVALIDMEDIATYPE;
        }
        return S_OK;
    }
    HRESULT SetOutputType(std::uint32_t, IMFMediaType*, std::uint32_t) override { return S_OK; }
    HRESULT GetInputCurrentType(std::uint32_t, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(std::uint32_t, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputStatus(std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetOutputStatus(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT SetOutputBounds(std::int64_t, std::int64_t) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(std::uint32_t, IMFMediaEvent*) override { return E_NOTIMPL; }
    // Drops the waiting sample as InvertEffect does, but counts nothing.
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, std::uintptr_t) override {
        if (message == MFT_MESSAGE_COMMAND_FLUSH) held_ = nullptr;
        return S_OK;
    }
    // The same single slot as in InvertEffect, without a check of the stream number.
    HRESULT ProcessInput(std::uint32_t, IMFSample* sample, std::uint32_t) override {
        if (held_) return MF_E_NOTACCEPTING;
        held_ = sample;
        return S_OK;
    }
    // Halves the held sample into the first buffer of the caller's sample, which must already
    // exist.
    HRESULT ProcessOutput(std::uint32_t, std::uint32_t, MFT_OUTPUT_DATA_BUFFER* buffers, std::uint32_t* status) override {
        if (!held_) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        Ref<IMFSample> input = std::move(held_);
        Ref<IMFMediaBuffer> in;
        Ref<IMFMediaBuffer> out;
        // A sample may be split over several buffers; joined into one, a single pass covers it
        // all.
        input->ConvertToContiguousBuffer(in.Put());
        buffers[0].pSample->GetBufferByIndex(0, out.Put());
        std::uint8_t* src = nullptr;
        std::uint8_t* dst = nullptr;
        std::uint32_t length = 0;
        std::uint32_t room = 0;
        // The input is asked for its filled length, the output for its capacity.
        in->Lock(&src, nullptr, &length);
        out->Lock(&dst, &room, nullptr);
        // Counts whole floats that fit on both sides: 4096 bytes of input and room for 8192 give
        // 1024.
        std::uint32_t n = std::min(length, room) / sizeof(float);
        for (std::uint32_t i = 0; i < n; ++i) {
            float v = 0;
            // Copied through a local because a byte buffer promises no float alignment, and
            // reading it through a float pointer would break the aliasing rules.
            std::memcpy(&v, src + i * sizeof(float), sizeof(float));
            v *= 0.5f;
            std::memcpy(dst + i * sizeof(float), &v, sizeof(float));
        }
        out->Unlock();
        in->Unlock();
        // Writing through the locked pointer does not update the buffer's length, so it is set
        // here for readers to see the data: 1024 floats make 4096 bytes.
        out->SetCurrentLength(n * static_cast<std::uint32_t>(sizeof(float)));
        *status = 0;
        return S_OK;
    }

private:
    Ref<IMFSample> held_;
};

// The inverting effect that, as the subtitle effect does, puts itself into its configuration under
// "captivo" when it is configured.
class AnnouncingEffect final : public InvertEffect, public IMediaExtension {
public:
    using InvertEffect::InvertEffect;
    // Called with the configuration, it publishes this object there, so a test holding the same
    // property set can reach the live effect. A null configuration is accepted and nothing is
    // published. The cast picks one of the class's two interface bases as the pointer to store.
    HRESULT SetProperties(IPropertySet* configuration) override {
        if (configuration != nullptr) configuration->Insert("captivo", static_cast<IMFTransform*>(this), nullptr);
        return S_OK;
    }
};

// Its counters are shared by all effects it activates, which keep plain pointers to them, so the
// factory must outlive those effects.
class AnnouncingFactory final : public IActivationFactory {
public:
    // Atomic, so a test can read them while effects run on another thread.
    std::atomic<int> frames{0};
    std::atomic<int> flushes{0};
    HRESULT ActivateInstance(IUnknown** instance) override {
        // The temporary Ref lets go at the end of the statement; the reference handed out by
        // CopyTo is what keeps the effect alive.
        return Ref<IMFTransform>(new AnnouncingEffect(&frames, &flushes)).CopyTo(instance);
    }
};

// Holds no counters, so its effects do not depend on its lifetime.
class HalveFactory final : public IActivationFactory {
public:
    HRESULT ActivateInstance(IUnknown** instance) override {
        return Ref<IMFTransform>(new HalveEffect()).CopyTo(instance);
    }
};

// Same lifetime rule as AnnouncingFactory: the effects write to the counters below.
class InvertFactory final : public IActivationFactory {
public:
    // Totals over all instances created here, not per effect.
    std::atomic<int> frames{0};
    std::atomic<int> flushes{0};
    HRESULT ActivateInstance(IUnknown** instance) override {
        return Ref<IMFTransform>(new InvertEffect(&frames, &flushes)).CopyTo(instance);
    }
};

}  // namespace Rivulo::Platform::Media::Playback::Testing
