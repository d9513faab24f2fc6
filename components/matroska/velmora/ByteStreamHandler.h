#pragma once

// The byte-stream handler the media framework activates by class name: it turns a byte stream into a
// Matroska media source and publishes each source's subtitles controller in its configuration set.

#include <mutex>

#include "components/matroska/velmora/Velmora.h"
#include "platform/media/Activation.h"
#include "platform/media/Extensions.h"

namespace Velmora {

inline constexpr const char* HandlerClassId = "Velmora.MatroskaByteStreamHandler";
inline constexpr const char* ControllerKey = "subtitles_controller";

// Makes a source with its controller; the controller goes into configuration under "subtitles_controller".
HRESULT CreateSourceWithController(IPropertySet* configuration, Velmora** out);

class MatroskaByteStreamHandler final : public IMediaExtension, public IMFByteStreamHandler {
public:
    HRESULT SetProperties(IPropertySet* configuration) override;
    HRESULT BeginCreateObject(IMFByteStream* stream, const std::string& url, std::uint32_t flags, IUnknown* properties,
                              IUnknown** cancelCookie, IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* type, IUnknown** object) override;
    HRESULT CancelObjectCreation(IUnknown* cancelCookie) override;
    HRESULT GetMaxNumberOfBytesRequiredForResolution(std::uint64_t* bytes) override;

private:
    ~MatroskaByteStreamHandler() override = default;
    std::mutex mutex_;
    Ref<IPropertySet> configuration_;
};

class HandlerFactory final : public IActivationFactory {
public:
    HRESULT ActivateInstance(IUnknown** instance) override;
};

}  // namespace Velmora
