/*
 * Checks how the view model picks a subtitle track, reads external subtitle files and passes them
 * to a renderer, with fakes standing in for the player, the renderer and the container's track
 * chooser. A test writes its files into a temporary home, then Open loads one video, publishes the
 * fakes through the subtitles property set and raises MediaOpened. Settle waits for the resulting
 * subtitle work, after which the track number, the fakes' call logs and the collected errors are
 * compared. The view model is created, driven and destroyed on the UI thread, while the waiting is
 * done on the test thread.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Executor.h"
#include "platform/core/Task.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/FakeMediaPlayerController.h"
#include "viewer/tests/support/UiThread.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
namespace Media = Rivulo::Platform::Media;
using namespace Orvel::UI::Viewer::Testing;
using Rivulo::Platform::ThreadExecutor;
using Sub = Contract::ExternalSubtitle;

class TestViewModel final : public VC::ViewerControlViewModelBase {
public:
    TestViewModel() : ViewerControlViewModelBase(false) {}
    FakeMediaPlayerController controller;

protected:
    VC::IMediaPlayerController& MediaPlayerController() override { return controller; }
    void DisposePlayerController() override {}
    std::uint64_t SourceGeneration() override { return controller.generation.load(); }
};

// Turns each call into one line of text, so a test can compare kind, payload and order in a single
// vector. Empty payloads keep their separators: the idx text "idx" with an empty sub and index is
// logged as "vobsub idx  ", with two trailing spaces.
class FakeCaptivo final : public Media::ICaptivo {
public:
    Media::HRESULT SetSrtSubtitles(std::span<const std::uint8_t> data) override {
        calls.push_back("srt " + std::string(data.begin(), data.end()));
        return Media::S_OK;
    }
    Media::HRESULT SetVobSubSubtitles(const std::string& idx, std::span<const std::uint8_t> sub,
                                      const std::string& index) override {
        calls.push_back("vobsub " + idx + " " + std::string(sub.begin(), sub.end()) + " " + index);
        return Media::S_OK;
    }
    Media::HRESULT RemoveSubtitles() override {
        calls.push_back("remove");
        return Media::S_OK;
    }
    std::vector<std::string> calls;
};

// The Matroska source's chooser over a list of track types.
class FakeChooser final : public Media::ISubtitlesController {
public:
    explicit FakeChooser(std::vector<std::string> types, std::int32_t def = -1) : types_(std::move(types)), default_(def) {}
    Media::HRESULT GetStreamsCount(std::int32_t* c) override { *c = static_cast<std::int32_t>(types_.size()); return Media::S_OK; }
    // Track 0 alone has a name, so both label forms occur: "English (Forced)" for it and plain
    // "English" for the others.
    Media::HRESULT GetStreamNameByID(std::int32_t id, std::string* n) override { *n = id == 0 ? "Forced" : ""; return Media::S_OK; }
    Media::HRESULT GetStreamLanguageByID(std::int32_t, std::string* l) override { *l = "English"; return Media::S_OK; }
    Media::HRESULT GetStreamTypeByID(std::int32_t id, std::string* t) override { *t = types_.at(id); return Media::S_OK; }
    Media::HRESULT GetStreamDescriptionBufferByID(std::int32_t, std::vector<std::uint8_t>* b) override {
        *b = {'i', 'd', 'x'};
        return Media::S_OK;
    }
    Media::HRESULT SelectStream(std::int32_t id) override { selected.push_back(id); return Media::S_OK; }
    Media::HRESULT ClearSelection() override { ++clears; return Media::S_OK; }
    Media::HRESULT GetSelectedStreamID(std::int32_t* id) override { *id = selected.empty() ? -1 : selected.back(); return Media::S_OK; }
    Media::HRESULT GetDefaultStreamID(std::int32_t* id) override { *id = default_; return Media::S_OK; }
    std::vector<std::int32_t> selected;
    int clears = 0;

private:
    std::vector<std::string> types_;
    std::int32_t default_;
};

class SubtitlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        OnUi(ui_, [&] {
            vm_ = std::make_unique<TestViewModel>();
            vm_->SetDispatcher(&ui_);
            // Failures arrive as an exception_ptr, and rethrowing is the way to reach their text.
            // A test that expects no failure checks that errors_ stayed empty.
            vm_->ErrorOccured.Add([this](auto&, const std::exception_ptr& e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    errors_.push_back(x.what());
                }
            });
        });
    }
    // Left to the fixture's destructor, the view model would be destroyed on the test thread
    // instead of the UI thread.
    void TearDown() override { OnUi(ui_, [&] { vm_.reset(); }); }

    std::filesystem::path Write(const std::string& name, const std::string& text) {
        auto p = home_.Path() / name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the path is handed out.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Plays one video with these external subtitles; the effect and the source publish into the set.
    void Open(std::vector<Sub> subs, FakeChooser* chooser, bool withRenderer = true) {
        auto item = std::make_shared<FakeVideoItem>("/media/movie.mkv");
        item->streams.PushResult(std::make_shared<MemoryStream>(std::vector<std::uint8_t>{1}));
        item->subtitles.PushResult(subs);
        // Loading and publishing share one UI turn, so anything the load queues on the UI thread
        // runs once the renderer and the chooser are in the set.
        OnUi(ui_, [&] {
            vm_->LoadVideos({std::make_shared<VC::VideoItem>(item)}, 0);
            if (withRenderer) vm_->SubtitlesPropertySet()->Insert("captivo", captivo_.Get(), nullptr);
            if (chooser != nullptr) vm_->SubtitlesPropertySet()->Insert("subtitles_controller", chooser, nullptr);
        });
        vm_->controller.Raise(vm_->controller.MediaOpened);
        Settle();
    }
    // The UI queue, then the subtitle files being read and applied.
    void Settle() {
        OnUi(ui_, [] {});
        // The task is fetched on the UI thread but waited for on the test thread. Waiting inside
        // the lambda would block the UI thread, and a task that needs that thread to finish would
        // never complete.
        OnUi(ui_, [&] { return vm_->PendingSubtitle(); }).Wait();
        OnUi(ui_, [] {});
    }

    Rivulo::Testing::TempDir home_;
    // Must follow home_, whose path it reads, and precede vm_, so that the view model starts with
    // the temporary home in place.
    Rivulo::Testing::ScopedEnvironment env_{"RIVULO_HOME", home_.Path().c_str()};
    ThreadExecutor ui_;
    Media::Ref<FakeCaptivo> captivo_ = Media::MakeRef<FakeCaptivo>();
    std::unique_ptr<TestViewModel> vm_;
    std::vector<std::string> errors_;
};

TEST_F(SubtitlesTest, ANewUserSeesNoneAndTheFirstFileComesOnceSwitchedOn) {
    const auto srt = Write("movie.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    Open({Sub(Sub::TypeEnum::Srt, "", "movie", {srt})}, nullptr);
    // Subtitles are disabled by default, so opening leaves the track at -1 although a file is
    // available.
    EXPECT_EQ(vm_->controller.subtitleTrack, -1);
    EXPECT_TRUE(OnUi(ui_, [&] { return vm_->SubtitleDisabled(); }));

    OnUi(ui_, [&] { vm_->SetExternalSubtitle(0); });
    Settle();
    // no internal tracks of the player: the file is the first timed-text track
    EXPECT_EQ(vm_->controller.subtitleTrack, 0);
    EXPECT_FALSE(OnUi(ui_, [&] { return vm_->SubtitleDisabled(); }));
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->CurrentExternalSubtitle(); }), 0);

    OnUi(ui_, [&] { vm_->DisaleSubtitles(); });
    // No Settle comes before this check: the track has to be cleared by the time the UI call
    // returns.
    EXPECT_EQ(vm_->controller.subtitleTrack, -1);
    EXPECT_TRUE(OnUi(ui_, [&] { return vm_->SubtitleDisabled(); }));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SubtitlesTest, MatroskaTracksDoNotShiftTheExternalFilesTrack) {
    const auto srt = Write("movie.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    // Set before Open, because the automatic choice is made while the media opens.
    OnUi(ui_, [&] { vm_->Settings().SetDisableSubtitles(false); });
    auto chooser = Media::MakeRef<FakeChooser>(std::vector<std::string>{"srt", "ssa", "vobsub"});
    Open({Sub(Sub::TypeEnum::Srt, "", "movie", {srt})}, chooser.Get());
    OnUi(ui_, [&] {
        // The ASSERT leaves just this lambda, which is enough to guard the two index accesses
        // below.
        ASSERT_EQ(vm_->InternalSubtitles().size(), 2u);  // the ssa track is skipped
        EXPECT_EQ(vm_->InternalSubtitles()[0], (Contract::InternalSubtitles{"English (Forced)", "srt"}));
        EXPECT_EQ(vm_->InternalSubtitles()[1], (Contract::InternalSubtitles{"English", "vobsub"}));
    });
    // switched on: the first external file, as the player's first timed-text track
    EXPECT_EQ(vm_->controller.subtitleTrack, 0);
    // The external file wins over the container's own srt track, so the chooser is never asked to
    // select.
    EXPECT_TRUE(chooser->selected.empty());
}

TEST_F(SubtitlesTest, WithoutExternalFilesTheDefaultTrackIsDrawnUnlessItIsSsa) {
    // def is the chooser's default id, and selected and calls are the expected logs. With def -1
    // the first track counts: {"srt", "ssa"} selects 0 and logs "srt " with no data, while {"ssa",
    // "srt"} selects nothing and does not fall through to the srt track. With def 1, {"ssa",
    // "vobsub"} selects 1 and passes on the chooser's "idx" bytes.
    struct Case { std::vector<std::string> types; std::int32_t def; std::vector<std::int32_t> selected; std::vector<std::string> calls; };
    for (const Case& c : std::vector<Case>{
             {{"ssa", "srt"}, -1, {}, {}},                            // an ssa first track: nothing
             {{"srt", "ssa"}, -1, {0}, {"remove", "srt "}},
             {{"ssa", "vobsub"}, 1, {1}, {"remove", "vobsub idx  "}}}) {
        // The renderer and the view model live through the whole loop, so the log is emptied to
        // hold this case's calls alone.
        captivo_->calls.clear();
        OnUi(ui_, [&] { vm_->Settings().SetDisableSubtitles(false); });
        auto chooser = Media::MakeRef<FakeChooser>(c.types, c.def);
        Open({}, chooser.Get());
        EXPECT_EQ(chooser->selected, c.selected);
        EXPECT_EQ(captivo_->calls, c.calls);
    }
}

TEST_F(SubtitlesTest, OnlyTheLatestVobSubChoiceIsDrawn) {
    const Sub first(Sub::TypeEnum::VobSub, "0", "first", {Write("a.idx", "IDX-A"), Write("a.sub", "SUB-A")});
    const Sub second(Sub::TypeEnum::VobSub, "1", "second", {Write("b.idx", "IDX-B"), Write("b.sub", "SUB-B")});
    Open({first, second}, nullptr);
    // Both choices are made in one UI turn, so the second replaces the first before the first can
    // be applied on this thread.
    OnUi(ui_, [&] {
        captivo_->calls.clear();
        vm_->SetExternalSubtitle(0);
        vm_->SetExternalSubtitle(1);
    });
    Settle();
    // Each choice removes the old subtitles at once, hence two removals. The first choice's files
    // are dropped as outdated, and the final "1" is the second subtitle's index.
    EXPECT_EQ(captivo_->calls, (std::vector<std::string>{"remove", "remove", "vobsub IDX-B SUB-B 1"}));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SubtitlesTest, AnOversizedSubFileIsRefused) {
    const auto idx = Write("big.idx", "IDX");
    const auto sub = home_.Path() / "big.sub";
    {
        // Creates the empty file and closes it, since resize_file needs an existing one.
        std::ofstream out(sub, std::ios::binary);
    }
    std::filesystem::resize_file(sub, 257ull * 1024 * 1024);  // sparse: no space taken
    // length_error is not a runtime_error, so this check and the next tell a file that is too big
    // from one that cannot be read.
    EXPECT_THROW(VC::ViewerControlViewModelBase::ReadFileContent(sub), std::length_error);
    EXPECT_THROW(VC::ViewerControlViewModelBase::ReadFileContent(home_.Path() / "missing.sub"), std::runtime_error);
    EXPECT_EQ(VC::ViewerControlViewModelBase::ReadFileContent(idx), (std::vector<std::uint8_t>{'I', 'D', 'X'}));

    Open({Sub(Sub::TypeEnum::VobSub, "0", "big", {idx, sub})}, nullptr);
    OnUi(ui_, [&] {
        captivo_->calls.clear();
        vm_->SetExternalSubtitle(0);
    });
    Settle();
    // The removal comes before the read, so it happens even though the read then fails. The
    // failure reaches ErrorOccured instead of the caller.
    EXPECT_EQ(captivo_->calls, (std::vector<std::string>{"remove"}));  // nothing drawn
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("too large"), std::string::npos);
}

}  // namespace
