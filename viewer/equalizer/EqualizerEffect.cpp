/*
 * Wraps the equalizer as a media transform with one input and one output stream. SetProperties
 * supplies the manager and SetInputType the format; audio then moves in pairs of calls,
 * ProcessInput parking one sample in held_ and ProcessOutput copying it into the caller's buffer
 * and filtering the copy. A flush clears both the parked sample and the filter history. Instances
 * come from a factory that RegisterEqualizerEffect enters under the class id.
 */
#include "viewer/equalizer/EqualizerEffect.h"

#include <cstring>
#include <mutex>

#include "platform/media/Activation.h"
#include "platform/media/Buffers.h"
#include "platform/media/Extensions.h"
#include "platform/media/Sample.h"
#include "platform/media/Transform.h"
#include "viewer/equalizer/Equalizer.h"

namespace Tonwell {

namespace Media = Rivulo::Platform::Media;
using Media::HRESULT;
using Media::Ref;
using Media::FAILED;
using Media::SUCCEEDED;

namespace {

class EqualizerEffect final : public Media::IMFTransform, public Media::IMediaExtension {
public:
    // A null property set, an absent key and a value that is no Manager all end the same way: the
    // equalizer gets a null manager and the call still succeeds. Calling again replaces the
    // manager, so a set without the key also removes an earlier one.
    HRESULT SetProperties(Media::IPropertySet* configuration) override {
        Ref<Manager> manager;
        if (configuration != nullptr) {
            Ref<Media::IUnknown> value;
            if (SUCCEEDED(configuration->Lookup(kManagerKey, value.Put()))) {
                manager = Media::QueryInterface<Manager>(value.Get());
            }
        }
        equalizer_.SetManager(manager.Get());
        return Media::S_OK;
    }

    HRESULT GetStreamLimits(std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*) override { return Media::E_NOTIMPL; }
    HRESULT GetStreamCount(std::uint32_t* in, std::uint32_t* out) override {
        if (in == nullptr || out == nullptr) return Media::E_POINTER;
        *in = *out = 1;
        return Media::S_OK;
    }
    // By the convention of Media Foundation transforms, E_NOTIMPL here means that stream ids count
    // up from zero. The single stream is therefore 0, the id that SetInputType and ProcessInput
    // insist on.
    HRESULT GetStreamIDs(std::uint32_t, std::uint32_t*, std::uint32_t, std::uint32_t*) override { return Media::E_NOTIMPL; }
    HRESULT GetInputStreamInfo(std::uint32_t, Media::MFT_INPUT_STREAM_INFO*) override { return Media::E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(std::uint32_t, Media::MFT_OUTPUT_STREAM_INFO*) override { return Media::E_NOTIMPL; }
    HRESULT GetAttributes(Media::IMFAttributes**) override { return Media::E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(std::uint32_t, Media::IMFAttributes**) override { return Media::E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(std::uint32_t, Media::IMFAttributes**) override { return Media::E_NOTIMPL; }
    HRESULT DeleteInputStream(std::uint32_t) override { return Media::E_NOTIMPL; }
    HRESULT AddInputStreams(std::uint32_t, std::uint32_t*) override { return Media::E_NOTIMPL; }
    HRESULT GetInputAvailableType(std::uint32_t, std::uint32_t, Media::IMFMediaType**) override { return Media::E_NOTIMPL; }
    HRESULT GetOutputAvailableType(std::uint32_t, std::uint32_t, Media::IMFMediaType**) override { return Media::E_NOTIMPL; }
    HRESULT SetInputType(std::uint32_t stream, Media::IMFMediaType* type, std::uint32_t) override {
        Media::Guid major;
        Media::Guid subtype;
        std::uint32_t channels = 0;
        std::uint32_t rate = 0;
        // Everything is read into locals and checked before any member changes, so a refused type
        // leaves the previous format in force. A channel count of zero must not get through,
        // because ProcessOutput divides by the frame size derived from it.
        if (stream != 0 || type == nullptr || FAILED(type->GetGUID(Media::MF_MT_MAJOR_TYPE, &major)) ||
            major != Media::MFMediaType_Audio || FAILED(type->GetGUID(Media::MF_MT_SUBTYPE, &subtype)) ||
            subtype != Media::MFAudioFormat_Float || FAILED(type->GetUINT32(Media::MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
            FAILED(type->GetUINT32(Media::MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) || channels == 0 || rate == 0) {
            return Media::MF_E_INVALIDMEDIATYPE;
        }
        channels_ = channels;
        equalizer_.SetFormat(rate, channels);
        return Media::S_OK;
    }
    // The output has the input's format, since ProcessOutput copies the bytes without converting
    // them; nothing is read from the type given here.
    HRESULT SetOutputType(std::uint32_t, Media::IMFMediaType*, std::uint32_t) override { return Media::S_OK; }
    HRESULT GetInputCurrentType(std::uint32_t, Media::IMFMediaType**) override { return Media::E_NOTIMPL; }
    HRESULT GetOutputCurrentType(std::uint32_t, Media::IMFMediaType**) override { return Media::E_NOTIMPL; }
    HRESULT GetInputStatus(std::uint32_t, std::uint32_t*) override { return Media::E_NOTIMPL; }
    HRESULT GetOutputStatus(std::uint32_t*) override { return Media::E_NOTIMPL; }
    HRESULT SetOutputBounds(std::int64_t, std::int64_t) override { return Media::E_NOTIMPL; }
    HRESULT ProcessEvent(std::uint32_t, Media::IMFMediaEvent*) override { return Media::E_NOTIMPL; }
    HRESULT ProcessMessage(Media::MFT_MESSAGE_TYPE message, std::uintptr_t) override {
        // The parked sample goes too, otherwise the next ProcessOutput would deliver audio from
        // before the flush. Other messages succeed without effect, so a sample parked at that time
        // can still be fetched.
        if (message == Media::MFT_MESSAGE_COMMAND_FLUSH) {
            held_ = nullptr;
            equalizer_.Reset();
        }
        return Media::S_OK;
    }
    HRESULT ProcessInput(std::uint32_t stream, Media::IMFSample* sample, std::uint32_t) override {
        if (stream != 0 || sample == nullptr) return Media::E_INVALIDARG;
        // Only one sample is parked at a time. The caller has to fetch output and then offer this
        // one again.
        if (held_) return Media::MF_E_NOTACCEPTING;
        held_ = sample;
        return Media::S_OK;
    }
    HRESULT ProcessOutput(std::uint32_t, std::uint32_t count, Media::MFT_OUTPUT_DATA_BUFFER* buffers,
                          std::uint32_t* status) override {
        if (count != 1 || buffers == nullptr || buffers[0].pSample == nullptr || status == nullptr) {
            return Media::E_INVALIDARG;
        }
        if (!held_) return Media::MF_E_TRANSFORM_NEED_MORE_INPUT;
        // The slot is emptied before the work starts, so the effect accepts new input even when a
        // step below fails; the sample taken here is then not offered again.
        Ref<Media::IMFSample> input = std::move(held_);
        Ref<Media::IMFMediaBuffer> in;
        Ref<Media::IMFMediaBuffer> out;
        if (FAILED(input->ConvertToContiguousBuffer(in.Put())) ||
            FAILED(buffers[0].pSample->GetBufferByIndex(0, out.Put()))) {
            return Media::E_FAIL;
        }
        std::uint8_t* src = nullptr;
        std::uint8_t* dst = nullptr;
        std::uint32_t length = 0;
        std::uint32_t room = 0;
        if (FAILED(in->Lock(&src, nullptr, &length))) return Media::E_FAIL;
        if (FAILED(out->Lock(&dst, &room, nullptr))) {
            in->Unlock();
            return Media::E_FAIL;
        }
        const std::uint32_t frameBytes = channels_ * static_cast<std::uint32_t>(sizeof(float));
        // Rounded down to whole frames that fit both buffers. In stereo a frame is 8 bytes, so
        // 4100 bytes of input with ample room give 512 frames, or 4096 bytes.
        const std::uint32_t bytes = std::min(length, room) / frameBytes * frameBytes;
        // Filtering the copy leaves the input sample's data as it was, unless both samples share
        // memory, which memmove allows for.
        std::memmove(dst, src, bytes);
        in->Unlock();
        // Float PCM is 4-byte aligned in the player's buffers; the filter works in place.
        equalizer_.Process(reinterpret_cast<float*>(dst), bytes / frameBytes);
        out->Unlock();
        // Readers go by the current length, not the capacity, so it must state how much was
        // written.
        out->SetCurrentLength(bytes);
        std::int64_t time = 0;
        // Each input frame yields one output frame, so time and duration carry over unchanged. If
        // the input has none, the output sample's own values are left alone.
        if (SUCCEEDED(input->GetSampleTime(&time))) buffers[0].pSample->SetSampleTime(time);
        std::int64_t duration = 0;
        if (SUCCEEDED(input->GetSampleDuration(&duration))) buffers[0].pSample->SetSampleDuration(duration);
        buffers[0].dwStatus = 0;
        *status = 0;
        return Media::S_OK;
    }

private:
    ~EqualizerEffect() override = default;

    Equalizer equalizer_;
    // Needed for the frame size. It must change together with the equalizer's own count, which
    // starts at 2 as well.
    std::uint32_t channels_ = 2;
    Ref<Media::IMFSample> held_;
};

class EqualizerFactory final : public Media::IActivationFactory {
public:
    // Each activation makes a new effect, so two streams never mix their filter histories.
    HRESULT ActivateInstance(Media::IUnknown** instance) override {
        return Ref<Media::IMFTransform>(new EqualizerEffect()).CopyTo(instance);
    }
};

}  // namespace

void RegisterEqualizerEffect() {
    static std::once_flag once;
    static Ref<EqualizerFactory> factory;
    // The factory is made once, but the registration below is repeated on every call, so calling
    // again restores an entry that was removed in between.
    std::call_once(once, [] { factory = new EqualizerFactory(); });
    Media::RegisterActivationFactory(kEqualizerClassId, factory.Get());
}

}  // namespace Tonwell
