#pragma once

// Media samples: a time, a duration (both in 100-ns units), flags, attributes and buffers.
// A sample without a time answers MF_E_NO_SAMPLE_TIMESTAMP, without a duration
// MF_E_NO_SAMPLE_DURATION. Like buffers, a sample has one user at a time; its attributes are
// thread-safe.

#include <cstdint>

#include "platform/media/Attributes.h"
#include "platform/media/Buffers.h"

namespace Rivulo::Platform::Media {

class IMFSample : public IMFAttributes {
public:
    virtual HRESULT GetSampleFlags(std::uint32_t* flags) = 0;
    virtual HRESULT SetSampleFlags(std::uint32_t flags) = 0;
    virtual HRESULT GetSampleTime(std::int64_t* time) = 0;
    virtual HRESULT SetSampleTime(std::int64_t time) = 0;
    virtual HRESULT GetSampleDuration(std::int64_t* duration) = 0;
    virtual HRESULT SetSampleDuration(std::int64_t duration) = 0;
    virtual HRESULT GetBufferCount(std::uint32_t* count) = 0;
    virtual HRESULT GetBufferByIndex(std::uint32_t index, IMFMediaBuffer** buffer) = 0;
    // One buffer with every buffer's current bytes (the only buffer itself when there is one).
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
    virtual HRESULT RemoveBufferByIndex(std::uint32_t index) = 0;
    virtual HRESULT RemoveAllBuffers() = 0;
    virtual HRESULT GetTotalLength(std::uint32_t* length) = 0;

protected:
    ~IMFSample() override;
};

HRESULT MFCreateSample(IMFSample** out);

// 100-ns units per second.
inline constexpr std::int64_t MFTimeUnitsPerSecond = 10'000'000;

}  // namespace Rivulo::Platform::Media
