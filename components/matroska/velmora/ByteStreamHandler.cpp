/*
 * Creates media sources from byte streams asynchronously. BeginCreateObject builds a source with
 * its subtitles controller and starts opening it, with a Creation as the callback. When the open
 * ends, Creation::Invoke finishes it and calls the caller's callback with a result that carries
 * the source or the failure status, and EndCreateObject unpacks that result. The handler itself
 * keeps only the configuration, guarded by its mutex. The exported function at the end hands out
 * the factory through which handlers are made.
 */
#include "components/matroska/velmora/ByteStreamHandler.h"

#include <cstring>

#include "components/matroska/velmora/SubtitlesController.h"

namespace Velmora {

namespace {

// One creation in flight: its own source and the caller's result, so that creations never share state.
class Creation final : public IMFAsyncCallback {
public:
    Creation(Velmora* source, IMFAsyncCallback* callback, IUnknown* state)
        : source_(source), callback_(callback), state_(state) {}
    HRESULT GetParameters(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        // Moving the source out makes this a one-time step: a second Invoke finds it null and
        // returns E_UNEXPECTED.
        Ref<Velmora> source = std::move(source_);
        if (!source) {
            return E_UNEXPECTED;
        }
        HRESULT status = source->EndOpen(result);  // a failure has shut the source down
        Ref<IMFAsyncResult> caller;
        // After a failed open the result carries no object, but the caller is still called back
        // and learns the reason from the status set below.
        HRESULT hr = MFCreateAsyncResult(SUCCEEDED(status) ? static_cast<IMFMediaSource*>(source.Get()) : nullptr,
                                         callback_.Get(), state_.Get(), caller.Put());
        callback_ = nullptr;
        state_ = nullptr;
        if (FAILED(hr)) {
            return hr;
        }
        caller->SetStatus(status);
        return MFInvokeCallback(caller.Get());
    }

private:
    Ref<Velmora> source_;
    Ref<IMFAsyncCallback> callback_;
    Ref<IUnknown> state_;
};

}  // namespace

// The local reference to the controller ends on return, so the configuration is the only place
// here that can keep it reachable. Without a configuration the source is still created and
// returned.
HRESULT CreateSourceWithController(IPropertySet* configuration, Velmora** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    Ref<Velmora> source;
    HRESULT hr = Velmora::CreateInstance(configuration, source.Put());
    if (FAILED(hr)) {
        return hr;
    }
    Ref<SubtitlesController> controller(new (std::nothrow) SubtitlesController(source->Link()));
    if (!controller) {
        return E_OUTOFMEMORY;
    }
    if (configuration != nullptr) {
        configuration->Insert(ControllerKey, static_cast<ISubtitlesController*>(controller.Get()), nullptr);
    }
    *out = source.Detach();
    return S_OK;
}

HRESULT MatroskaByteStreamHandler::SetProperties(IPropertySet* configuration) {
    std::lock_guard guard(mutex_);
    configuration_ = configuration;
    return S_OK;
}

HRESULT MatroskaByteStreamHandler::BeginCreateObject(IMFByteStream* stream, const std::string&, std::uint32_t flags,
                                                     IUnknown*, IUnknown** cancelCookie, IMFAsyncCallback* callback,
                                                     IUnknown* state) {
    if (stream == nullptr || callback == nullptr) {
        return E_POINTER;
    }
    if ((flags & MF_RESOLUTION_MEDIASOURCE) == 0) {
        return E_INVALIDARG;
    }
    Ref<IPropertySet> configuration;
    {
        // The configuration is copied under the lock and used outside it, so a later SetProperties
        // affects only creations that start after it.
        std::lock_guard guard(mutex_);
        configuration = configuration_;
    }
    Ref<Velmora> source;
    HRESULT hr = CreateSourceWithController(configuration.Get(), source.Put());
    if (FAILED(hr)) {
        return hr;
    }
    // The Creation holds its own reference to the source, which carries it from the return of this
    // method to Invoke.
    Ref<IMFAsyncCallback> creation(new (std::nothrow) Creation(source.Get(), callback, state));
    if (!creation) {
        source->Shutdown();
        return E_OUTOFMEMORY;
    }
    hr = source->BeginOpen(stream, creation.Get());
    // The caller gets only the error and never sees this source, so it has to be shut down here.
    if (FAILED(hr)) {
        source->Shutdown();
        return hr;
    }
    // There is no cookie to give, since CancelObjectCreation is not implemented.
    if (cancelCookie != nullptr) {
        *cancelCookie = nullptr;
    }
    return S_OK;
}

// Both outputs are reset before the status is read, so a failed creation leaves MF_OBJECT_INVALID
// and null rather than old values. On success the reference passes to the caller.
HRESULT MatroskaByteStreamHandler::EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* type, IUnknown** object) {
    if (result == nullptr || type == nullptr || object == nullptr) {
        return E_POINTER;
    }
    *type = MF_OBJECT_INVALID;
    *object = nullptr;
    HRESULT status = result->GetStatus();
    if (FAILED(status)) {
        return status;
    }
    Ref<IUnknown> source;
    HRESULT hr = result->GetObject(source.Put());
    if (FAILED(hr)) {
        return hr;
    }
    *type = MF_OBJECT_MEDIASOURCE;
    *object = source.Detach();
    return S_OK;
}

HRESULT MatroskaByteStreamHandler::CancelObjectCreation(IUnknown*) { return E_NOTIMPL; }

HRESULT MatroskaByteStreamHandler::GetMaxNumberOfBytesRequiredForResolution(std::uint64_t*) { return E_NOTIMPL; }

// Each activation makes a new handler, so a configuration set on one does not reach another.
HRESULT HandlerFactory::ActivateInstance(IUnknown** instance) {
    if (instance == nullptr) {
        return E_POINTER;
    }
    Ref<MatroskaByteStreamHandler> handler(new (std::nothrow) MatroskaByteStreamHandler());
    if (!handler) {
        return E_OUTOFMEMORY;
    }
    *instance = static_cast<IMediaExtension*>(handler.Detach());
    return S_OK;
}

}  // namespace Velmora

extern "C" __attribute__((visibility("default"))) Rivulo::Platform::Media::HRESULT mf_get_activation_factory(
    const char* classId, Rivulo::Platform::Media::IActivationFactory** factory) {
    using namespace Rivulo::Platform::Media;
    if (classId == nullptr || factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    if (std::strcmp(classId, Velmora::HandlerClassId) != 0) {
        return E_CLASSNOTREG;
    }
    *factory = new (std::nothrow) Velmora::HandlerFactory();
    if (*factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    (*factory)->AddRef();
    // The reference taken by AddRef belongs to the caller, who has to release it.
    return S_OK;
}
