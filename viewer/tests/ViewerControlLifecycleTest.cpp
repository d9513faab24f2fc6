// The viewer control's own lifecycle, offscreen over the module's real ViewerControl.qml: where the
// play position is saved (Escape, GoBack, a hidden window) and that the next opening resumes there;
// unloading while a document loads (it waits, and a control destroyed meanwhile is not touched
// again); high contrast from a portal on a private bus; the info header with the audio information.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusVariant>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/appearance/HighContrast.h"
#include "tests/support/dbus/PrivateBus.h"
#include "viewer/DocViewerControl.h"
#include "viewer/ViewerControl.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/tests/support/QtApplication.h"
#include "viewer/tests/support/ViewerControlFixture.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using Orvel::UI::Controls::ViewerControl::ViewerControl;
using std::chrono::seconds;

// ---- play positions ----

class PlayPositionTest : public ViewerControlFixture<TestViewModel> {
protected:
    // The film opened: `length` long (a new length tells this opening's MediaOpened from the last).
    void Open(seconds length = seconds(100)) {
        C().duration = length;
        auto item = std::make_shared<FakeVideoItem>("/media/film.mkv");
        item->streams.PushResult(Bytes(1));
        item->subtitles.PushResult(std::vector<Contract::ExternalSubtitle>{});
        const std::size_t before = C().streams.size();
        vm_->LoadVideos({std::make_shared<VC::VideoItem>(item)}, 0);
        ASSERT_TRUE(Until([&] { return C().streams.size() > before; }));
        C().positions.clear();
        C().Raise(C().MediaOpened);
        ASSERT_TRUE(Until([&] { return vm_->NaturalDuration() == length; }));
    }
    seconds Saved() { return std::chrono::duration_cast<seconds>(vm_->Settings().LoadPosition("film.mkv")); }
};

TEST_F(PlayPositionTest, EscapeGoBackAndAHiddenWindowSaveThreeSecondsBackAndTheNextOpeningResumes) {
    Open();
    EXPECT_TRUE(C().positions.empty());  // nothing saved yet: the first opening starts at 0

    // Escape hiding the overlay saves; one that closed nothing (not handled) saves too.
    ASSERT_TRUE(vm_->IsInfoVisible());
    C().position = seconds(40);
    EXPECT_TRUE(control_->OnEscape());
    EXPECT_EQ(Saved(), seconds(37));
    C().position = seconds(45);
    EXPECT_FALSE(control_->OnEscape());
    EXPECT_EQ(Saved(), seconds(42));

    // The page's back request: the control's GoBack, then its own leaving. Both save the player's
    // position, so the second save is the same value (never 3 s further back).
    C().position = seconds(60);
    control_->GoBack();
    EXPECT_EQ(Saved(), seconds(57));
    vm_->OnNavigatedFrom();
    EXPECT_EQ(Saved(), seconds(57));

    // The window hidden.
    C().position = seconds(70);
    window_->hide();
    EXPECT_TRUE(Until([&] { return Saved() == seconds(67); }));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_EQ(errors_, 0);

    // Closed and opened again: the player starts where the saves left it.
    vm_->OnControlUnloaded();
    Open(seconds(120));
    ASSERT_FALSE(C().positions.empty());
    EXPECT_EQ(C().positions.front(), seconds(67));
}

// The film may still reach its end between the page's leaving and the control's unloading: the
// position kept at leaving stays, and nothing opens again. A new opening ends as usual.
TEST_F(PlayPositionTest, TheEndReachedAfterThePageWasLeftKeepsThePositionAndOpensNothing) {
    Open();
    C().position = seconds(50);
    vm_->OnNavigatedFrom();
    ASSERT_EQ(Saved(), seconds(47));
    const std::size_t opened = C().streams.size();
    C().Raise(C().MediaEnded);
    // Handled in order on the UI thread: once this later event is seen, the end was handled.
    C().duration = seconds(99);
    C().Raise(C().MediaOpened);
    ASSERT_TRUE(Until([&] { return vm_->NaturalDuration() == seconds(99); }));
    EXPECT_EQ(Saved(), seconds(47));
    EXPECT_EQ(C().streams.size(), opened);

    vm_->OnControlUnloaded();
    Open(seconds(120));
    C().Raise(C().MediaEnded);
    EXPECT_TRUE(Until([&] { return Saved() == seconds(0); }));
    EXPECT_EQ(errors_, 0);
}

TEST_F(PlayPositionTest, NothingIsSavedWithoutAPlayerOrAfterTheControlUnloaded) {
    Open();
    C().position = seconds(30);
    control_->GoBack();
    EXPECT_EQ(Saved(), seconds(27));
    // Unloaded, the control no longer follows the window and the player is gone: the stored
    // position stays as it was.
    control_->setParentItem(nullptr);
    C().position = seconds(90);
    window_->hide();
    QCoreApplication::processEvents();
    vm_->OnNavigatedFrom();
    EXPECT_EQ(Saved(), seconds(27));
}

// ---- unloading while a document loads ----

// A document whose file comes only when the test says so.
class GatedDocItem final : public FakeDocItem {
public:
    using FakeDocItem::FakeDocItem;
    Task<std::filesystem::path> GetContentAsync() override { return gate.GetTask(); }
    Rivulo::Platform::TaskCompletionSource<std::filesystem::path> gate;
};

class UnloadTest : public ViewerControlFixture<VC::ViewerControlViewModel> {
protected:
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        const auto file = home_.Path() / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    // A first document realises the document view; the second one waits at its file.
    std::shared_ptr<GatedDocItem> StartGatedLoad() {
        vm_->LoadDoc(std::make_shared<VC::DocItem>(std::make_shared<FakeDocItem>(Write("first.txt", "first\n").string())));
        auto first = control_->PendingLoad();
        EXPECT_TRUE(Until([&] { return first.IsCompleted(); }));
        EXPECT_NE(control_->DocViewer(), nullptr);
        auto gated = std::make_shared<GatedDocItem>(Write("second.txt", "second\n").string());
        vm_->LoadDoc(std::make_shared<VC::DocItem>(gated));
        EXPECT_FALSE(control_->PendingLoad().IsCompleted());
        EXPECT_TRUE(gated->RetrievingContent());
        return gated;
    }
};

TEST_F(UnloadTest, UnloadingWaitsForTheRunningDocumentLoad) {
    auto gated = StartGatedLoad();
    const auto load = control_->PendingLoad();
    control_->setParentItem(nullptr);  // out of the window: unloaded
    QCoreApplication::processEvents();
    // Nothing the load uses is torn down yet.
    EXPECT_NE(vm_->SelectedItem(), nullptr);
    gated->gate.SetResult(std::filesystem::path(gated->Path()));
    ASSERT_TRUE(Until([&] { return load.IsCompleted(); }));
    EXPECT_EQ(control_->DocViewer()->EditorText(), QStringLiteral("second\n"));
    // Then the unload went on: the view model dropped its item.
    EXPECT_TRUE(Until([&] { return vm_->SelectedItem() == nullptr; }));
    EXPECT_FALSE(gated->RetrievingContent());
    EXPECT_EQ(errors_, 0);
}

TEST_F(UnloadTest, AControlDestroyedWhileItsUnloadWaitsIsNotTouchedWhenTheLoadEnds) {
    auto gated = StartGatedLoad();
    const auto load = control_->PendingLoad();
    control_->setParentItem(nullptr);
    QCoreApplication::processEvents();
    window_.reset();  // the control goes with the window
    control_ = nullptr;
    // The destructor finished the unload.
    EXPECT_EQ(vm_->SelectedItem(), nullptr);
    gated->gate.SetResult(std::filesystem::path(gated->Path()));
    ASSERT_TRUE(Until([&] { return load.IsCompleted(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(gated->RetrievingContent());
    EXPECT_EQ(errors_, 0);  // a load that found its control gone is no failure
}

// ---- high contrast and the info header ----

class ContrastTest : public ViewerControlFixture<TestViewModel> {
protected:
    void BeforeBinding() override {
        bus_ = std::make_unique<Rivulo::Testing::PrivateBus>();  // after the application is made
        ASSERT_TRUE(bus_->IsUp());
        namespace P = Rivulo::Platform;
        ASSERT_TRUE(bus_->StartMock({P::PortalSetting::PortalService, P::PortalSetting::PortalPath, P::PortalSetting::SettingsInterface},
                                   P::PortalSetting::PortalService));
        ASSERT_TRUE(bus_->AddMethod(P::PortalSetting::PortalService, P::PortalSetting::PortalPath, QString(), "Read", "ss", "v",
                                   "ret = dbus.UInt32(1 if args[1] == 'contrast' else 0, variant_level=2)"));
        contrast_ = std::make_unique<P::HighContrast>(bus_->Connection());
        contrast_->Start();
        control_->SetHighContrast(contrast_.get());
    }
    void TearDown() override {
        ViewerControlFixture::TearDown();
        contrast_.reset();
        bus_.reset();
    }
    void SetContrast(std::uint32_t value) {
        namespace P = Rivulo::Platform;
        ASSERT_TRUE(bus_->EmitSignal(P::PortalSetting::PortalService, P::PortalSetting::PortalPath, P::PortalSetting::SettingsInterface,
                                    "SettingChanged", "ssv",
                                    {QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"),
                                     QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))}));
    }
    void LoadMusic(const std::string& artist, const std::string& album) {
        auto item = std::make_shared<FakeAudioItem>("/media/song.mp3");
        item->streams.PushResult(Bytes(1));
        item->covers.PushResult(QImage());
        item->contentType = "audio/mpeg";
        item->artist = artist;
        item->album = album;
        vm_->LoadAudios({std::make_shared<VC::AudioItem>(item)}, 0);
        ASSERT_TRUE(Until([&] { return vm_->SelectedItem() != nullptr; }));
        vm_->ShowInfo(true);
    }

    std::unique_ptr<Rivulo::Testing::PrivateBus> bus_;
    std::unique_ptr<Rivulo::Platform::HighContrast> contrast_;
};

TEST_F(ContrastTest, HighContrastTakesTheHeaderAwayAndRecoloursTheOverlay) {
    LoadMusic("Artist", "Album");
    auto* header = Part("InfoHeader");
    auto* panel = Part("InfoPanel");
    auto* bar = Part("CommandButtonsGrid1");
    ASSERT_TRUE(header != nullptr && panel != nullptr && bar != nullptr);
    EXPECT_TRUE(control_->IsContrastModeEnabled());
    control_->SetIsInfoHeaderEnabled(true);
    EXPECT_FALSE(control_->IsInfoHeaderEnabled());  // set, but high contrast wins
    EXPECT_FALSE(header->isVisible());
    EXPECT_EQ(panel->property("color").value<QColor>(), QColor(Qt::black));
    EXPECT_FALSE(bar->property("overrideDefaultBehavior").toBool());

    SetContrast(0);
    ASSERT_TRUE(Until([&] { return !control_->IsContrastModeEnabled(); }));
    EXPECT_TRUE(control_->IsInfoHeaderEnabled());
    EXPECT_TRUE(header->isVisible());
    EXPECT_NE(panel->property("color").value<QColor>(), QColor(Qt::black));
    EXPECT_TRUE(bar->property("overrideDefaultBehavior").toBool());
    // Switched off by the host, the header stays away whatever the contrast.
    control_->SetIsInfoHeaderEnabled(false);
    EXPECT_FALSE(header->isVisible());
    SetContrast(1);
    ASSERT_TRUE(Until([&] { return control_->IsContrastModeEnabled(); }));
    SetContrast(0);
    ASSERT_TRUE(Until([&] { return !control_->IsContrastModeEnabled(); }));
    EXPECT_FALSE(control_->IsInfoHeaderEnabled());
}

TEST_F(ContrastTest, TheHeaderLaysOutTheAudioInformation) {
    SetContrast(0);
    ASSERT_TRUE(Until([&] { return !control_->IsContrastModeEnabled(); }));
    struct Case {
        std::string artist, album;
        int rowSpan;
        double topMargin;
        bool separator;
    };
    for (const Case& c : {Case{"Artist", "Album", 1, 16, true}, Case{"Artist", "", 1, 16, false},
                          Case{"", "Album", 1, 16, false}, Case{"", "", 2, 0, false}}) {
        LoadMusic(c.artist, c.album);
        QObject* entry = vm_->SelectedItem().get();
        const std::string what = c.artist + "/" + c.album;
        EXPECT_EQ(control_->getAudioTitleRowSpanValue(entry, 1, 2), c.rowSpan) << what;
        EXPECT_EQ(control_->getAudioTitleMarginValue(entry).value("top").toDouble(), c.topMargin) << what;
        EXPECT_EQ(control_->getSeparatorVisibility(entry), c.separator) << what;
        ASSERT_TRUE(Until([&] { return Part("InfoHeader")->isVisible(); })) << what;
        EXPECT_EQ(Part("InfoHeaderSeparator")->isVisible(), c.separator) << what;
        EXPECT_EQ(Part("InfoHeaderArtist")->isVisible(), !c.artist.empty()) << what;
        EXPECT_EQ(Part("InfoHeaderArtist")->property("text").toString().toStdString(), c.artist) << what;
        EXPECT_EQ(Part("InfoHeaderAlbum")->property("text").toString().toStdString(), c.album) << what;
    }
    // No entry, or one that is no music: the values with tags, no separator.
    EXPECT_EQ(control_->getAudioTitleRowSpanValue(nullptr, 1, 2), 1);
    VC::VideoItem video(std::make_shared<FakeVideoItem>("/media/v.mkv"));
    EXPECT_EQ(control_->getAudioTitleRowSpanValue(&video, 1, 2), 1);
    EXPECT_FALSE(control_->getSeparatorVisibility(&video));
    EXPECT_EQ(control_->getAudioTitleMarginValue(&video).value("top").toDouble(), 16);
}

TEST(ContrastWithoutPortal, NoPortalIsNoHighContrast) {
    EnsureApplication();
    Rivulo::Testing::PrivateBus bus;  // nobody owns the portal's name on it
    ASSERT_TRUE(bus.IsUp());
    Rivulo::Platform::HighContrast contrast(bus.Connection());
    contrast.Start();
    ViewerControl control;
    control.SetHighContrast(&contrast);
    EXPECT_FALSE(control.IsContrastModeEnabled());
    EXPECT_TRUE(control.IsInfoHeaderEnabled());
}

}  // namespace
