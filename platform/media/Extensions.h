#pragma once

// Media extensions: objects the host configures with a property set, and the byte-stream handlers
// that turn a byte stream into a media source.

#include <cstdint>
#include <string>

#include "platform/media/Async.h"
#include "platform/media/ByteStream.h"
#include "platform/media/PropertySet.h"

namespace Rivulo::Platform::Media {

class IMediaExtension : public virtual IUnknown {
public:
    // configuration may be null.
    virtual HRESULT SetProperties(IPropertySet* configuration) = 0;

protected:
    ~IMediaExtension() override;
};

inline constexpr std::uint32_t MF_RESOLUTION_MEDIASOURCE = 0x1;
inline constexpr std::uint32_t MF_RESOLUTION_BYTESTREAM = 0x2;
inline constexpr std::uint32_t MF_RESOLUTION_CONTENT_DOES_NOT_HAVE_TO_MATCH_EXTENSION_OR_MIME_TYPE = 0x10;
inline constexpr std::uint32_t MF_RESOLUTION_READ = 0x10000;

enum MF_OBJECT_TYPE : std::uint32_t {
    MF_OBJECT_MEDIASOURCE = 0,
    MF_OBJECT_BYTESTREAM = 1,
    MF_OBJECT_INVALID = 2,
};

class IMFByteStreamHandler : public virtual IUnknown {
public:
    // properties: the caller's property store (may be null). cancelCookie may be null.
    virtual HRESULT BeginCreateObject(IMFByteStream* stream, const std::string& url, std::uint32_t flags,
                                      IUnknown* properties, IUnknown** cancelCookie, IMFAsyncCallback* callback,
                                      IUnknown* state) = 0;
    virtual HRESULT EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* type, IUnknown** object) = 0;
    virtual HRESULT CancelObjectCreation(IUnknown* cancelCookie) = 0;
    virtual HRESULT GetMaxNumberOfBytesRequiredForResolution(std::uint64_t* bytes) = 0;

protected:
    ~IMFByteStreamHandler() override;
};

}  // namespace Rivulo::Platform::Media
