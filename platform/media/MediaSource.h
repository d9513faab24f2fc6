#pragma once

// Media sources and their streams.
//
// A source opens its content, describes it with a presentation descriptor, and after Start raises on
// its event queue MENewStream/MEUpdatedStream (value: the stream) and MESourceStarted or
// MESourceSeeked (value: the start position, VT_I8 in 100-ns units); each selected stream then
// raises MEStreamStarted/MEStreamSeeked and one MEMediaSample (value: the sample) per RequestSample,
// MEEndOfStream at its end, and the source MEEndOfPresentation when every selected stream ended.
// Failures arrive as MEError with the failure as status. After Shutdown every call answers
// MF_E_SHUTDOWN.

#include <cstdint>

#include "platform/media/Descriptors.h"
#include "platform/media/Events.h"

namespace Rivulo::Platform::Media {

inline constexpr std::uint32_t MFMEDIASOURCE_IS_LIVE = 0x1;
inline constexpr std::uint32_t MFMEDIASOURCE_CAN_SEEK = 0x2;
inline constexpr std::uint32_t MFMEDIASOURCE_CAN_PAUSE = 0x4;
inline constexpr std::uint32_t MFMEDIASOURCE_HAS_SLOW_SEEK = 0x8;

class IMFMediaSource : public IMFMediaEventGenerator {
public:
    virtual HRESULT GetCharacteristics(std::uint32_t* characteristics) = 0;
    virtual HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) = 0;
    // timeFormat null or GUID_NULL: 100-ns units; position VT_EMPTY (go on from here) or VT_I8.
    virtual HRESULT Start(IMFPresentationDescriptor* descriptor, const Guid* timeFormat,
                          const PropVariant* position) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFMediaSource() override;
};

class IMFMediaStream : public IMFMediaEventGenerator {
public:
    virtual HRESULT GetMediaSource(IMFMediaSource** source) = 0;
    virtual HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) = 0;
    // token (may be null) comes back on the sample as MFSampleExtension_Token.
    virtual HRESULT RequestSample(IUnknown* token) = 0;

protected:
    ~IMFMediaStream() override;
};

class IMFGetService : public virtual IUnknown {
public:
    // The object serving service (MF_RATE_CONTROL_SERVICE, ...); the caller takes the interface it needs
    // with QueryInterface. MF_E_UNSUPPORTED_SERVICE for a service not offered.
    virtual HRESULT GetService(const Guid& service, IUnknown** object) = 0;

protected:
    ~IMFGetService() override;
};

class IMFRateControl : public virtual IUnknown {
public:
    virtual HRESULT SetRate(bool thin, float rate) = 0;
    virtual HRESULT GetRate(bool* thin, float* rate) = 0;

protected:
    ~IMFRateControl() override;
};

}  // namespace Rivulo::Platform::Media
