/*
 * Checks how a player finds and runs the byte stream handler that opens its media. An activation
 * factory is registered under a class name, then a MediaExtensionManager ties that name to a file
 * extension, a MIME type and an optional property set. The handlers here wrap the libavformat
 * source and leave traces, in a Journal or in the property set, for the tests to compare. The
 * factory table and the default manager outlive a test, so each test ends by clearing what it put
 * there.
 */
#include <gtest/gtest.h>

#include "platform/media/Activation.h"
#include "platform/media/Extensions.h"
#include "platform/media_player/FfmpegSource.h"
#include "platform/media_player/MediaExtensionManager.h"
#include "platform/media_player/MediaPlayer.h"
#include "platform/media_player/tests/MediaFixtures.h"

namespace Rivulo::Platform::Media::Playback {
namespace {

using namespace Testing;

// A Matroska handler for the test: the libavformat source behind the handler's contract.
class TestHandler final : public IMFByteStreamHandler, public IMediaExtension {
public:
    explicit TestHandler(Journal* journal) : journal_(journal) {}
    HRESULT SetProperties(IPropertySet* configuration) override {
        journal_->Add(configuration != nullptr ? "SetProperties" : "SetProperties null");
        return S_OK;
    }
    // The source is opened at once on the calling thread; only the outcome goes through the
    // callback. A failed open travels in the result's status, so the caller learns of it from
    // EndCreateObject. A request without the media source flag is refused before a result exists,
    // and its callback is not invoked.
    HRESULT BeginCreateObject(IMFByteStream* stream, const std::string&, std::uint32_t flags, IUnknown*,
                              IUnknown** cookie, IMFAsyncCallback* callback, IUnknown* state) override {
        journal_->Add("BeginCreateObject");
        if ((flags & MF_RESOLUTION_MEDIASOURCE) == 0) return E_INVALIDARG;
        if (cookie != nullptr) *cookie = nullptr;
        Ref<IMFMediaSource> source;
        HRESULT hr = CreateFfmpegSource(stream, "", source.Put());
        Ref<IMFAsyncResult> result;
        MFCreateAsyncResult(source.Get(), callback, state, result.Put());
        result->SetStatus(hr);
        return MFInvokeCallback(result.Get());
    }
    HRESULT EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* type, IUnknown** object) override {
        *type = MF_OBJECT_INVALID;
        *object = nullptr;
        HRESULT hr = result->GetStatus();
        if (FAILED(hr)) return hr;
        *type = MF_OBJECT_MEDIASOURCE;
        return result->GetObject(object);
    }
    HRESULT CancelObjectCreation(IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetMaxNumberOfBytesRequiredForResolution(std::uint64_t*) override { return E_NOTIMPL; }

private:
    Journal* journal_;
};

class TestHandlerFactory final : public IActivationFactory {
public:
    explicit TestHandlerFactory(Journal* journal) : journal_(journal) {}
    HRESULT ActivateInstance(IUnknown** instance) override {
        return Ref<IMFByteStreamHandler>(new TestHandler(journal_)).CopyTo(instance);
    }

private:
    Journal* journal_;
};

// Both files hold the same codecs and differ in their container, so a difference in who opens them
// comes from the registration.
TEST(MediaExtensionManagerThreadedTest, MatroskaGoesToTheRegisteredHandlerConfiguredFirst) {
    Journal handlerLog;
    RegisterActivationFactory("Rivulotest.MatroskaHandler", MakeRef<TestHandlerFactory>(&handlerLog).Get());
    Ref<IPropertySet> configuration;
    ASSERT_EQ(CreatePropertySet(configuration.Put()), S_OK);
    MediaExtensionManager::Default().RegisterByteStreamHandler("Rivulotest.MatroskaHandler", ".mkv", "video/x-matroska",
                                                     configuration.Get());
    // Had the .avi gone to the handler too, the log would hold a second BeginCreateObject.
    for (const std::string& path : {MediaFiles::Get().Mkv(), MediaFiles::Get().Avi()}) {
        Journal journal;
        RecordingVideoSink sink;
        MediaPlayer player;
        journal.Follow(player);
        player.SetVideoSink(&sink);
        player.SetSource(path);
        player.Play();
        ASSERT_TRUE(journal.WaitFor("MediaEnded")) << path;
        EXPECT_EQ(static_cast<int>(sink.Times().size()), MediaFiles::CountFrames(path)) << path;
    }
    // Both registrations go before handlerLog is destroyed, since the factory keeps a pointer to
    // it.
    MediaExtensionManager::Default().UnregisterAll();
    RegisterActivationFactory("Rivulotest.MatroskaHandler", nullptr);
    // Configured once, before its first creation; the .avi went to the libavformat source.
    EXPECT_EQ(handlerLog.Entries(), (std::vector<std::string>{"SetProperties", "BeginCreateObject"}));
}

// A handler that, as the Matroska source does, offers itself in its configuration.
class OfferingHandlerFactory final : public IActivationFactory {
public:
    // Opening is passed on to an inner TestHandler but SetProperties is not, so the inner journal
    // gets only BeginCreateObject entries.
    class Handler final : public IMFByteStreamHandler, public IMediaExtension {
    public:
        HRESULT SetProperties(IPropertySet* configuration) override {
            if (configuration != nullptr) configuration->Insert("subtitles_controller", static_cast<IMediaExtension*>(this), nullptr);
            return S_OK;
        }
        HRESULT BeginCreateObject(IMFByteStream* stream, const std::string& url, std::uint32_t flags, IUnknown* p,
                                  IUnknown** cookie, IMFAsyncCallback* callback, IUnknown* state) override {
            return inner_->BeginCreateObject(stream, url, flags, p, cookie, callback, state);
        }
        HRESULT EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* type, IUnknown** object) override {
            return inner_->EndCreateObject(result, type, object);
        }
        HRESULT CancelObjectCreation(IUnknown*) override { return E_NOTIMPL; }
        HRESULT GetMaxNumberOfBytesRequiredForResolution(std::uint64_t*) override { return E_NOTIMPL; }

    private:
        Journal journal_;
        Ref<TestHandler> inner_{new TestHandler(&journal_)};
    };
    HRESULT ActivateInstance(IUnknown** instance) override {
        return Ref<IMFByteStreamHandler>(new Handler()).CopyTo(instance);
    }
};

// Both managers register the same class name and extension and differ only in the property set. A
// handler writes itself into the set it is given, so each set shows which handler served its
// manager.
TEST(MediaExtensionManagerThreadedTest, EachPlayerOpensWithItsOwnManagersHandlerAndConfiguration) {
    RegisterActivationFactory("Rivulotest.Offering", MakeRef<OfferingHandlerFactory>().Get());
    Ref<IPropertySet> sets[2];
    std::shared_ptr<MediaExtensionManager> managers[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(CreatePropertySet(sets[i].Put()), S_OK);
        managers[i] = std::make_shared<MediaExtensionManager>();
        managers[i]->RegisterByteStreamHandler("Rivulotest.Offering", ".mkv", "video/x-matroska", sets[i].Get());
    }
    // Declared before the players and so destroyed after them: the event handlers added by Follow
    // keep the journal's address.
    Journal journals[2];
    MediaPlayer players[2];
    // Both opens are started before either is awaited, so they can overlap. The manager is set
    // ahead of the source, to be in place when the open begins.
    for (int i = 0; i < 2; ++i) {
        journals[i].Follow(players[i]);
        players[i].SetExtensionManager(managers[i]);
        players[i].SetSource(MediaFiles::Get().Mkv());
    }
    Ref<IUnknown> controllers[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(journals[i].WaitFor("MediaOpened"));
        ASSERT_EQ(sets[i]->Lookup("subtitles_controller", controllers[i].Put()), S_OK);
    }
    // The references keep both handlers alive, so the second cannot have reused the first one's
    // address and look equal.
    EXPECT_NE(controllers[0].Get(), controllers[1].Get());
    // A player without a manager of its own uses the process's, which has no handler here.
    Journal journal;
    MediaPlayer plain;
    journal.Follow(plain);
    plain.SetSource(MediaFiles::Get().Mkv());
    ASSERT_TRUE(journal.WaitFor("MediaOpened"));
    for (auto& p : players) p.Unload();
    RegisterActivationFactory("Rivulotest.Offering", nullptr);
}

// The name has no factory, and the failure is expected at the open. The journal writes the error's
// enum value as a number, so the entry awaited is the error with value 0.
TEST(MediaExtensionManagerThreadedTest, AHandlerThatCannotBeActivatedFailsTheOpen) {
    MediaExtensionManager::Default().RegisterByteStreamHandler("Rivulotest.NoSuchHandler", ".mkv", "", nullptr);
    Journal journal;
    MediaPlayer player;
    journal.Follow(player);
    player.SetSource(MediaFiles::Get().Mkv());
    EXPECT_TRUE(journal.WaitFor("MediaFailed 0"));
    MediaExtensionManager::Default().UnregisterAll();
}

}  // namespace
}  // namespace Rivulo::Platform::Media::Playback
