/*
 * Chooses what opens a byte stream: the first registration whose extension or content type
 * matches, or the libavformat source when none does. Registrations are kept in order under a
 * mutex, and CreateSource activates a matching handler at its first use and keeps it for later
 * opens. The handler's asynchronous begin and end calls become one blocking call through a
 * callback object that wakes the waiting thread.
 */
#include "platform/media_player/MediaExtensionManager.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/media/Activation.h"
#include "platform/media/Extensions.h"
#include "platform/media/MediaLog.h"
#include "platform/media_player/FfmpegSource.h"

namespace Rivulo::Platform::Media::Playback {

struct MediaExtensionManager::Registration {
    std::string classId;
    std::string extension;
    std::string mime;
    Ref<IPropertySet> configuration;
    Ref<IMFByteStreamHandler> handler;  // activated and configured at first use
};

namespace {

using Registration = MediaExtensionManager::Registration;

// The unsigned char parameter matters: tolower is undefined for a negative char, which a byte of a
// UTF-8 name can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Waits for the handler's completion.
class CreationWaiter final : public IMFAsyncCallback {
public:
    HRESULT GetParameters(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        std::lock_guard lock(mutex_);
        // Stored under the lock before the notify, so a completion that comes before Wait is
        // called is still found by the wait's predicate.
        result_ = result;
        changed_.notify_all();
        return S_OK;
    }
    Ref<IMFAsyncResult> Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return bool(result_); });
        // Moved out: the result holds this callback, so keeping it here would be a cycle.
        return std::move(result_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Ref<IMFAsyncResult> result_;
};

// Called with the manager's mutex held, so two opens cannot activate one registration twice. The
// handler is stored only once SetProperties has succeeded; after a failure the next open activates
// it anew.
HRESULT HandlerOf(Registration& registration, IMFByteStreamHandler** out) {
    if (!registration.handler) {
        Ref<IUnknown> instance;
        HRESULT hr = ActivateInstance(registration.classId, instance.Put());
        if (FAILED(hr)) return hr;
        auto handler = QueryInterface<IMFByteStreamHandler>(instance);
        if (!handler) return E_NOINTERFACE;
        if (auto extension = QueryInterface<IMediaExtension>(instance)) {
            hr = extension->SetProperties(registration.configuration.Get());
            if (FAILED(hr)) return hr;
        }
        registration.handler = handler;
    }
    return registration.handler.CopyTo(out);
}

}  // namespace

MediaExtensionManager::MediaExtensionManager() = default;
MediaExtensionManager::~MediaExtensionManager() = default;

MediaExtensionManager& MediaExtensionManager::Default() {
    // Allocated and not deleted, so it stays usable while static objects are destroyed at process
    // exit.
    static MediaExtensionManager* manager = new MediaExtensionManager();
    return *manager;
}

void MediaExtensionManager::RegisterByteStreamHandler(const std::string& activatableClassId,
                                                      const std::string& extension, const std::string& mime,
                                                      IPropertySet* configuration) {
    auto registration = std::make_shared<Registration>();
    registration->classId = activatableClassId;
    registration->extension = Lower(extension);
    registration->mime = Lower(mime);
    registration->configuration = configuration;
    std::lock_guard lock(mutex_);
    // Appended at the end: of two matching registrations the earlier one is found first.
    registrations_.push_back(std::move(registration));
}

void MediaExtensionManager::UnregisterAll() {
    // Declared before the lock and so destroyed after the unlock: the registrations are released
    // without the mutex held.
    std::vector<std::shared_ptr<Registration>> old;
    std::lock_guard lock(mutex_);
    old.swap(registrations_);
}

HRESULT MediaExtensionManager::CreateSource(IMFByteStream* stream, const std::string& url, const std::string& mime,
                                            IMFMediaSource** source) {
    if (stream == nullptr || source == nullptr) return E_POINTER;
    *source = nullptr;
    // Only the last extension counts, with its dot: "clip.MKV" gives ".mkv".
    std::string extension = Lower(std::filesystem::path(url).extension().string());
    std::string type = Lower(mime);
    Ref<IMFByteStreamHandler> handler;
    {
        std::lock_guard lock(mutex_);
        for (auto& r : registrations_) {
            // An empty field matches nothing; without that check a file with no extension would
            // match a registration made for a mime type only.
            bool matches = (!r->extension.empty() && r->extension == extension) || (!r->mime.empty() && r->mime == type);
            if (!matches) continue;
            HRESULT hr = HandlerOf(*r, handler.Put());
            if (FAILED(hr)) {
                MediaLog("media", "handler {} unavailable: {}", r->classId, HResultName(hr));
                // A matching handler that cannot be made fails the open; neither a later
                // registration nor libavformat is tried.
                return hr;
            }
            break;
        }
    }
    if (!handler) {
        return CreateFfmpegSource(stream, url, source);
    }
    // From here the mutex is free, so a slow open does not hold up others. The local reference
    // keeps the handler alive if UnregisterAll runs meanwhile.
    auto waiter = MakeRef<CreationWaiter>();
    HRESULT hr = handler->BeginCreateObject(stream, url, MF_RESOLUTION_MEDIASOURCE | MF_RESOLUTION_READ, nullptr,
                                            nullptr, waiter.Get(), nullptr);
    if (FAILED(hr)) return hr;
    Ref<IMFAsyncResult> result = waiter->Wait();
    MF_OBJECT_TYPE kind = MF_OBJECT_INVALID;
    Ref<IUnknown> object;
    hr = handler->EndCreateObject(result.Get(), &kind, object.Put());
    if (FAILED(hr)) return hr;
    if (kind != MF_OBJECT_MEDIASOURCE) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    return QueryInterface<IMFMediaSource>(object.Get(), source);
}

}  // namespace Rivulo::Platform::Media::Playback
