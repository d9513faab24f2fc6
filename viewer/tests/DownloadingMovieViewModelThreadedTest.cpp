/*
 * Plays a movie that is still downloading through the viewer's view model and checks what is drawn
 * and which position is saved. The seeder feeds the movie's stream, the view model plays it on the
 * UI thread, and a sink keeps the frame shown at 2.0 s, so that subtitles can be compared pixel by
 * pixel. The test thread waits for opened videos and captured frames and sends its calls to the UI
 * thread. A video pauses as soon as it opens, and each step then plays only the stretch it needs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Executor.h"
#include "tests/support/Waits.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/tests/support/DownloadingMovie.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/UiThread.h"

// ThreadSanitizer's suppressions for the subtitle renderer's libraries are this binary's, in
// StreamingPlaybackThreadedTest.cpp.

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
namespace Playback = Rivulo::Platform::Media::Playback;
using namespace Orvel::UI::Viewer::Testing;
using Rivulo::Platform::ThreadExecutor;
using Rivulo::Testing::Eventually;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int W = 320;
constexpr int H = 240;
constexpr std::int64_t kTwoSeconds = 20'000'000;  // media time, 100-ns units

// Shows frames at the movie's pace and keeps each one shown at the media time 2.0 s.
class FrameAtTwoSeconds final : public Playback::IVideoSink {
public:
    bool Paced() const override { return true; }
    // Hands out one reused buffer with 4 bytes a pixel, so the pixels last only until the next
    // frame is acquired.
    bool AcquireFrame(int width, int height, Playback::VideoFrameBuffer* buffer) override {
        pixels_.resize(static_cast<std::size_t>(width) * height * 4);
        buffer->Scanline0 = pixels_.data();
        buffer->Pitch = width * 4;
        buffer->Width = width;
        buffer->Height = height;
        return true;
    }
    // A frame lasts 40 ms, or 400'000 units, so exactly one frame in each pass matches: its time
    // is above 19'600'000 and at most 20'000'000. The others are dropped without taking the lock.
    void Present(const Playback::VideoFrameBuffer&, std::int64_t time) override {
        // the frame shown at 2.0 s (25 frames a second)
        if (time > kTwoSeconds || time + 400'000 <= kTwoSeconds) return;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock, as the next frame overwrites pixels_ while the test thread
            // may be reading frame_.
            frame_ = pixels_;
            ++count_;
        }
        // Notified after the lock is released, so the woken thread doesn't have to wait for it.
        cv_.notify_all();
    }
    int Count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // The next 2.0 s frame after `seen` of them; empty when none comes.
    std::vector<std::uint8_t> After(int seen) {
        std::unique_lock lock(mutex_);
        // Waiting on the count and not on the signal alone means a frame that came before the wait
        // began is still seen.
        if (!cv_.wait_for(lock, seconds(30), [&] { return count_ > seen; })) return {};
        return frame_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> frame_;
    int count_ = 0;
};

// The rows in which two frames differ: {first, last}, {H, -1} when they are equal.
std::pair<int, int> DifferingRows(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // These start values lie outside the picture, so the first differing row replaces both. With
    // equal frames the last row stays -1, which is why the tests check it against 0.
    int top = H, bottom = -1;
    for (int y = 0; y < H; ++y) {
        const auto row = static_cast<std::ptrdiff_t>(y) * W * 4;
        // The end of b is not checked here, so both frames must hold W * H * 4 bytes. The tests
        // assert the sizes first, since After returns an empty frame on a timeout.
        if (!std::equal(a.begin() + row, a.begin() + row + W * 4, b.begin() + row)) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return {top, bottom};
}

void WriteSrt(const std::filesystem::path& path, const std::string& text) {
    // The one cue runs from 1 to 4 s and so covers the frame at 2.0 s. The temporary stream closes
    // at the end of the statement, so the file is complete when the function returns.
    std::ofstream(path) << "1\n00:00:01,000 --> 00:00:04,000\n" << text << "\n\n";
}

// Sets up a paused download, two subtitle files beside it and a view model living on the UI
// thread. Tests let the data flow by unpausing the seeder, then use WaitOpened before they look at
// the player.
class DownloadingMovieViewModel : public ::testing::Test {
protected:
    void SetUp() override {
        movie_ = std::make_unique<DownloadingMovie>(MovieSpec{.fileName = "Movie.mkv"});
        movie_->Seeder().SetPaused(true);
        const auto folder = movie_->home / "downloads";
        WriteSrt(folder / "Movie.srt", "OUTSIDE WORDS WIDE AND LONG");
        WriteSrt(folder / "Movie.en.srt", "english");
        // The order matters: the tests choose by index, and index 0 is Movie.srt with the long
        // text.
        subtitles_ = {{Contract::ExternalSubtitle::TypeEnum::Srt, "0", "Movie", {folder / "Movie.srt"}},
                      {Contract::ExternalSubtitle::TypeEnum::Srt, "1", "en", {folder / "Movie.en.srt"}}};
        OnUi(ui_, [&] {
            vm_ = std::make_unique<VC::ViewerControlViewModel>(Rivulo::Platform::SystemClock::Instance(), [this] {
                // Every player gets the same sink, so its frame count runs on from one video to
                // the next.
                return VC::PlayerController::Sinks{sink_, nullptr};
            });
            vm_->SetDispatcher(&ui_);
            // An error raised by the view model fails the test with its message, where it would
            // otherwise show up only as a timeout.
            vm_->ErrorOccured.Add([](auto&, const std::exception_ptr& e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    ADD_FAILURE() << x.what();
                }
            });
            vm_->MediaOpenedHandler.Add([this](auto&, int) {
                vm_->Pause();  // each step below plays the part it looks at
                // Counted after the pause, so a test that sees the new count knows the video has
                // already been told to pause.
                std::lock_guard lock(mutex_);
                ++opened_;
            });
            vm_->PropertyChanged.Add([this](auto&, const Orvel::Utils::PropertyChangedEventArgs& e) {
                if (e.PropertyName == "IsCurrentItemRetrievingContent") retrieving_.push_back(vm_->IsCurrentItemRetrievingContent());
            });
        });
    }
    void TearDown() override {
        // The view model goes first, and on its own thread, because it plays a stream that comes
        // from movie_.
        OnUi(ui_, [&] { vm_.reset(); });
        movie_.reset();
    }

    // A video of the torrent's file, played from the model's stream, with the two files beside it.
    std::shared_ptr<FakeVideoItem> Item(const std::string& name) {
        auto item = std::make_shared<FakeVideoItem>((movie_->home / "downloads" / name).string());
        // The stream doesn't depend on the name, so Movie2.mkv shows the same pictures as
        // Movie.mkv and their frames can be compared.
        item->streams.Set([this] { return Rivulo::Platform::FromResult<Contract::RandomAccessStreamPtr>(movie_->Stream()); });
        item->subtitles.Set([this] {
            return Rivulo::Platform::FromResult(std::optional<std::vector<Contract::ExternalSubtitle>>(subtitles_));
        });
        return item;
    }
    int Opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    bool WaitOpened(int count) { return Eventually([&] { return Opened() >= count; }, seconds(30)); }
    // Plays from 1.0 s to the 2.0 s frame, then pauses: that frame.
    std::vector<std::uint8_t> FrameAtTwo() {
        // Read before playback starts, so the frame of this pass can't be mistaken for an earlier
        // one or missed.
        const int seen = sink_->Count();
        OnUi(ui_, [&] {
            // Going back to 1.0 s makes each call independent of where the last one paused.
            vm_->Controller()->SetPosition(seconds(1));
            vm_->Play();
        });
        // The wait is on the test thread, which leaves the UI thread free to run the player.
        auto frame = sink_->After(seen);
        OnUi(ui_, [&] { vm_->Pause(); });
        return frame;
    }

    std::unique_ptr<DownloadingMovie> movie_;
    std::vector<Contract::ExternalSubtitle> subtitles_;
    std::shared_ptr<FrameAtTwoSeconds> sink_ = std::make_shared<FrameAtTwoSeconds>();
    ThreadExecutor ui_;
    std::unique_ptr<VC::ViewerControlViewModel> vm_;
    std::mutex mutex_;
    int opened_ = 0;
    std::vector<bool> retrieving_;  // UI thread
};

TEST_F(DownloadingMovieViewModel, SubtitlesAreDrawnAsChosenAndTheNextVideoStartsWithTheFirstFile) {
    auto first = Item("Movie.mkv");
    OnUi(ui_, [&] { vm_->LoadVideos({std::make_shared<VC::VideoItem>(first), std::make_shared<VC::VideoItem>(Item("Movie2.mkv"))}, 0); });
    // the file has nothing yet: the player waits, busy
    ASSERT_TRUE(Eventually([&] { return OnUi(ui_, [&] { return vm_->IsCurrentItemRetrievingContent(); }); }));
    movie_->Seeder().SetPaused(false);
    ASSERT_TRUE(WaitOpened(1));

    // a new user sees none
    OnUi(ui_, [&] {
        EXPECT_TRUE(vm_->SubtitleDisabled());
        EXPECT_EQ(vm_->CurrentExternalSubtitle(), -1);
        EXPECT_EQ(vm_->ExternalSubtitles().size(), 2u);
        ASSERT_EQ(vm_->InternalSubtitles().size(), 1u);  // the Matroska file's own SRT track
        EXPECT_EQ(vm_->InternalSubtitles()[0].Type, "srt");
    });
    // The picture without subtitles, which the later frames are measured against.
    const auto clean = FrameAtTwo();
    ASSERT_EQ(clean.size(), static_cast<std::size_t>(W * H * 4));

    auto pending = OnUi(ui_, [&] {
        vm_->SetExternalSubtitle(0);
        return vm_->PendingSubtitle();
    });
    // Waiting for the subtitle to load keeps the next frame from being taken too early. It is done
    // outside OnUi so that the UI thread isn't blocked meanwhile.
    pending.Wait();
    const auto outside = FrameAtTwo();
    ASSERT_EQ(outside.size(), clean.size());
    // Row 120 is the middle of the 240 rows, so a subtitle in its usual place changes rows from
    // there down only.
    const auto [top, bottom] = DifferingRows(clean, outside);
    ASSERT_GE(bottom, 0) << "the external subtitle is not drawn";
    EXPECT_GE(top, H / 2) << "drawn above the lower half";

    OnUi(ui_, [&] { vm_->SetInternalSubtitle(0, std::string("srt")); });
    const auto inside = FrameAtTwo();
    ASSERT_EQ(inside.size(), clean.size());
    EXPECT_GE(DifferingRows(clean, inside).second, 0) << "the embedded subtitle is not drawn";
    // A difference from the clean frame alone would also appear if the external text were still
    // drawn, so both are compared.
    EXPECT_GE(DifferingRows(outside, inside).second, 0) << "the embedded text is the external one";
    EXPECT_GE(DifferingRows(clean, inside).first, H / 2);

    // the next video: the choice made before holds, starting with the first file beside it
    OnUi(ui_, [&] { vm_->SelectNextItem(); });
    ASSERT_TRUE(WaitOpened(2));
    pending = OnUi(ui_, [&] {
        EXPECT_FALSE(vm_->SubtitleDisabled());
        EXPECT_EQ(vm_->CurrentExternalSubtitle(), 0);
        return vm_->PendingSubtitle();
    });
    pending.Wait();
    // Same stream, same subtitle file and same time must give the same bytes.
    EXPECT_EQ(FrameAtTwo(), outside);

    OnUi(ui_, [&] {
        vm_->DisaleSubtitles();
        EXPECT_TRUE(vm_->SubtitleDisabled());
        EXPECT_EQ(vm_->CurrentExternalSubtitle(), -1);
    });
    // Equality with the first frame shows that nothing of the subtitle is left in the picture.
    EXPECT_EQ(FrameAtTwo(), clean);

    // busy while the first pieces were missing, then no longer
    OnUi(ui_, [&] {
        ASSERT_FALSE(retrieving_.empty());
        EXPECT_TRUE(retrieving_.front());
        EXPECT_FALSE(retrieving_.back());
    });
}

TEST_F(DownloadingMovieViewModel, LeavingSavesThePositionThreeSecondsBackAndReopeningSeeksThere) {
    auto item = Item("Movie.mkv");
    movie_->Seeder().SetPaused(false);
    OnUi(ui_, [&] { vm_->LoadVideos({std::make_shared<VC::VideoItem>(item)}, 0); });
    ASSERT_TRUE(WaitOpened(1));
    OnUi(ui_, [&] {
        vm_->Controller()->SetPosition(seconds(5));
    });
    // The seek has to arrive before leaving, or the saved position would be worked out from the
    // old one.
    ASSERT_TRUE(Eventually([&] { return OnUi(ui_, [&] { return vm_->Controller()->Position(); }) >= seconds(5); }));
    // The position is read in the same UI call that leaves, so no other UI work comes between the
    // two.
    const auto left = OnUi(ui_, [&] {
        const auto at = vm_->Controller()->Position();
        vm_->OnNavigatedFrom();
        return at;
    });
    const auto saved = OnUi(ui_, [&] { return vm_->Settings().LoadPosition("Movie.mkv"); });
    // Leaving at 5.0 s saves about 2.0 s; the 0.05 allows for rounding in the stored value.
    EXPECT_NEAR(std::chrono::duration<double>(saved).count(), std::chrono::duration<double>(left - seconds(3)).count(), 0.05);

    OnUi(ui_, [&] {
        vm_->OnControlUnloaded();
        EXPECT_FALSE(vm_->IsMediaPlayerLoaded());
        // The same item is loaded again, so its saved position is found under the same file name.
        vm_->LoadVideos({std::make_shared<VC::VideoItem>(item)}, 0);
    });
    ASSERT_TRUE(WaitOpened(2));
    // paused as it opened: the position is where the resume put it
    const auto resumed = std::chrono::duration_cast<VC::ViewerControlViewModelBase::Duration>(saved);
    EXPECT_TRUE(Eventually([&] { return OnUi(ui_, [&] { return vm_->Controller()->Position(); }) >= resumed - milliseconds(50); }));
    // With 2.0 s saved, the accepted range is 1.95 to 3.0 s, which rules out both a start from 0
    // and the old 5 s.
    EXPECT_LT(OnUi(ui_, [&] { return vm_->Controller()->Position(); }), resumed + seconds(1));
}

}  // namespace
