/*
 * Implements a media sample: flags, an optional time and duration, and an ordered list of buffers
 * that together form its data. The sample holds references to the buffers and not copies, so a
 * buffer added twice contributes its bytes twice. ConvertToContiguousBuffer gives the data as one
 * block; it relies on GetTotalLength and rewrites the list.
 */
#include "platform/media/Sample.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace Rivulo::Platform::Media {

IMFSample::~IMFSample() = default;

namespace {

class Sample final : public AttributesImpl<IMFSample> {
public:
    HRESULT GetSampleFlags(std::uint32_t* flags) override {
        if (flags == nullptr) return E_POINTER;
        *flags = flags_;
        return S_OK;
    }
    HRESULT SetSampleFlags(std::uint32_t flags) override {
        flags_ = flags;
        return S_OK;
    }
    HRESULT GetSampleTime(std::int64_t* time) override {
        if (time == nullptr) return E_POINTER;
        // Until SetSampleTime is called the time is unknown, which is reported as a failure
        // because 0 is a valid time; *time is left unwritten.
        if (!hasTime_) return MF_E_NO_SAMPLE_TIMESTAMP;
        *time = time_;
        return S_OK;
    }
    HRESULT SetSampleTime(std::int64_t time) override {
        time_ = time;
        hasTime_ = true;
        return S_OK;
    }
    HRESULT GetSampleDuration(std::int64_t* duration) override {
        if (duration == nullptr) return E_POINTER;
        if (!hasDuration_) return MF_E_NO_SAMPLE_DURATION;
        *duration = duration_;
        return S_OK;
    }
    HRESULT SetSampleDuration(std::int64_t duration) override {
        duration_ = duration;
        hasDuration_ = true;
        return S_OK;
    }
    HRESULT GetBufferCount(std::uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<std::uint32_t>(buffers_.size());
        return S_OK;
    }
    HRESULT GetBufferByIndex(std::uint32_t index, IMFMediaBuffer** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = nullptr;
        if (index >= buffers_.size()) return E_INVALIDARG;
        return buffers_[index].CopyTo(buffer);
    }
    // With two buffers of 100 and 50 bytes, a buffer of 150 is created, the parts are copied to
    // offsets 0 and 100, and the joined buffer becomes the only entry. Buffer indexes obtained
    // earlier are then out of date.
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = nullptr;
        if (buffers_.empty()) return E_UNEXPECTED;
        // A single buffer is already contiguous, so it is returned without copying; repeated
        // conversions take this path too.
        if (buffers_.size() == 1) return buffers_[0].CopyTo(buffer);
        std::uint32_t total = 0;
        HRESULT hr = GetTotalLength(&total);
        if (FAILED(hr)) return hr;
        Ref<IMFMediaBuffer> joined;
        hr = MFCreateMemoryBuffer(total, joined.Put());
        // Returning here leaves buffers_ as it was, since the list is replaced only after the
        // copy.
        if (FAILED(hr)) return hr;
        std::uint8_t* dst = nullptr;
        joined->Lock(&dst, nullptr, nullptr);
        std::uint32_t at = 0;
        for (auto& b : buffers_) {
            std::uint8_t* src = nullptr;
            std::uint32_t length = 0;
            if (SUCCEEDED(b->Lock(&src, nullptr, &length))) {
                std::memcpy(dst + at, src, length);
                at += length;
                b->Unlock();
            }
        }
        joined->Unlock();
        joined->SetCurrentLength(at);
        // The joined buffer replaces the parts, as callers expect of a contiguous conversion.
        buffers_.clear();
        buffers_.push_back(joined);
        return joined.CopyTo(buffer);
    }
    HRESULT AddBuffer(IMFMediaBuffer* buffer) override {
        if (buffer == nullptr) return E_POINTER;
        buffers_.emplace_back(buffer);
        return S_OK;
    }
    HRESULT RemoveBufferByIndex(std::uint32_t index) override {
        if (index >= buffers_.size()) return E_INVALIDARG;
        // Later buffers move down by one index, so remove from the highest index when deleting
        // several by number.
        buffers_.erase(buffers_.begin() + index);
        return S_OK;
    }
    HRESULT RemoveAllBuffers() override {
        buffers_.clear();
        return S_OK;
    }
    HRESULT GetTotalLength(std::uint32_t* length) override {
        if (length == nullptr) return E_POINTER;
        // Summed in 64 bits so the range test can see an overflow: two buffers of 0x80000000 bytes
        // give 0x100000000, which yields E_BOUNDS and not a wrapped 0.
        std::uint64_t total = 0;
        for (auto& b : buffers_) {
            std::uint32_t n = 0;
            b->GetCurrentLength(&n);
            total += n;
        }
        if (total > std::numeric_limits<std::uint32_t>::max()) return E_BOUNDS;
        *length = static_cast<std::uint32_t>(total);
        return S_OK;
    }

private:
    std::uint32_t flags_ = 0;
    std::int64_t time_ = 0;
    std::int64_t duration_ = 0;
    bool hasTime_ = false;
    bool hasDuration_ = false;
    std::vector<Ref<IMFMediaBuffer>> buffers_;
};

}  // namespace

HRESULT MFCreateSample(IMFSample** out) {
    if (out == nullptr) return E_POINTER;
    return MakeRef<Sample>().CopyTo(out);
}

}  // namespace Rivulo::Platform::Media
