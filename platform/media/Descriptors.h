#pragma once

// Stream and presentation descriptors: what a media source offers (one stream descriptor per stream,
// each with its media types) and which streams are selected. Thread-safe.

#include <cstdint>

#include "platform/media/Attributes.h"

namespace Rivulo::Platform::Media {

class IMFMediaTypeHandler : public virtual IUnknown {
public:
    // S_OK when type equals one of the handler's types (closest may be null; it receives nothing here).
    virtual HRESULT IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) = 0;
    virtual HRESULT GetMediaTypeCount(std::uint32_t* count) = 0;
    virtual HRESULT GetMediaTypeByIndex(std::uint32_t index, IMFMediaType** type) = 0;
    virtual HRESULT SetCurrentMediaType(IMFMediaType* type) = 0;
    // MF_E_NOT_INITIALIZED before a current type is set.
    virtual HRESULT GetCurrentMediaType(IMFMediaType** type) = 0;
    virtual HRESULT GetMajorType(Guid* major) = 0;

protected:
    ~IMFMediaTypeHandler() override;
};

class IMFStreamDescriptor : public IMFAttributes {
public:
    virtual HRESULT GetStreamIdentifier(std::uint32_t* identifier) = 0;
    virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;

protected:
    ~IMFStreamDescriptor() override;
};

class IMFPresentationDescriptor : public IMFAttributes {
public:
    virtual HRESULT GetStreamDescriptorCount(std::uint32_t* count) = 0;
    virtual HRESULT GetStreamDescriptorByIndex(std::uint32_t index, bool* selected,
                                               IMFStreamDescriptor** descriptor) = 0;
    virtual HRESULT SelectStream(std::uint32_t index) = 0;
    virtual HRESULT DeselectStream(std::uint32_t index) = 0;
    // A copy of the attributes and the selection; the stream descriptors are shared.
    virtual HRESULT Clone(IMFPresentationDescriptor** copy) = 0;

protected:
    ~IMFPresentationDescriptor() override;
};

// types: count media types (the first becomes current). E_INVALIDARG for count 0.
HRESULT MFCreateStreamDescriptor(std::uint32_t identifier, std::uint32_t count, IMFMediaType** types,
                                 IMFStreamDescriptor** out);
// Streams start deselected.
HRESULT MFCreatePresentationDescriptor(std::uint32_t count, IMFStreamDescriptor** descriptors,
                                       IMFPresentationDescriptor** out);

}  // namespace Rivulo::Platform::Media
