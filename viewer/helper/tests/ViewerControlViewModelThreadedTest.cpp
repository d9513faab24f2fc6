/*
 * Plays a generated MP3 through the view model and its player to check what choosing an equalizer
 * preset sets off. The preset's curve goes to the equalizer manager at once, while the seek that
 * follows waits for the flush timer, which runs on a manual clock the test moves. The view model
 * is used on the UI thread, and its events come back to the test thread through promises and
 * atomic counters. At the end one band is moved, to check that the preset's curve carries over
 * into the custom one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Executor.h"
#include "platform/media_player/tests/MediaFixtures.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "viewer/equalizer/EqualizerEffect.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/UiThread.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
namespace Rules = Orvel::UI::Viewer::Rules;
using namespace Orvel::UI::Viewer::Testing;
using Rivulo::Platform::ManualClock;
using Rivulo::Platform::ThreadExecutor;
using Rivulo::Platform::Media::Playback::Testing::MediaFiles;

// Reads up to the default-constructed iterator, which marks the end of the stream. A file that
// cannot be opened gives an empty vector, not an exception.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drops the audio at the pace of the player's clock, so that a clip plays as long as it lasts.
class PacedNullAudioSink final : public Rivulo::Platform::Media::Playback::IAudioSink {
public:
    bool Paced() const override { return true; }
    void Write(const float*, int, int, int, std::int64_t) override {}
};

TEST(ViewerControlViewModelThreadedTest, ChoosingRockHandsTheManagerItsCurveAndSeeksOnce) {
    Rivulo::Testing::TempDir home;
    Rivulo::Testing::ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    const auto mp3 = MediaFiles::Get().Make("eq-tone-60s.mp3", "-vn -c:a libmp3lame", "testsrc2=s=320x240:r=25", 60);
    Tonwell::RegisterEqualizerEffect();
    ManualClock clock;
    ThreadExecutor ui;
    std::unique_ptr<VC::ViewerControlViewModel> vm;
    // Runs on each way out, including an ASSERT that returns early. It is declared after ui, vm
    // and clock, so it is destroyed before them and can still use them.
    struct Drop {
        ThreadExecutor& ui;
        std::unique_ptr<VC::ViewerControlViewModel>& vm;
        ManualClock& clock;
        ~Drop() {
            OnUi(ui, [&] { vm.reset(); });
            // the flush timer's wait leaves the clock before the clock goes
            while (clock.Waiters() > 0) std::this_thread::yield();
        }
    } drop{ui, vm, clock};
    std::promise<void> opened;
    std::atomic<int> seeks{0}, opens{0};
    auto item = std::make_shared<FakeAudioItem>("/media/tone.mp3");
    item->streams.PushResult(std::make_shared<MemoryStream>(ReadAll(mp3)));
    item->contentType = "audio/mpeg";
    OnUi(ui, [&] {
        vm = std::make_unique<VC::ViewerControlViewModel>(clock, [] {
            return VC::PlayerController::Sinks{nullptr, std::make_shared<PacedNullAudioSink>()};
        });
        vm->SetDispatcher(&ui);
        vm->ErrorOccured.Add([](auto&, const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                ADD_FAILURE() << x.what();
            }
        });
        vm->MediaOpenedHandler.Add([&](auto&, int) {
            // A promise can be set once and throws on a second try, so the first opening alone
            // sets it. The counter goes on, for the check that nothing was reopened.
            if (opens.fetch_add(1) == 0) opened.set_value();
        });
        vm->SeekPerformed.Add([&](auto&, int) { seeks.fetch_add(1); });
        vm->LoadAudios({std::make_shared<VC::AudioItem>(item)}, 0);
        // a fresh installation: Flat, equalizer off
        EXPECT_EQ(vm->EqualizerPreset(), Rules::PresetEQ::Flat);
        EXPECT_FALSE(vm->IsEqualizerOn());
        ASSERT_TRUE(vm->EQGains().has_value());
        EXPECT_EQ(*vm->EQGains(), std::vector<double>(10, 0.0));
    });
    // This wait is in real time; the manual clock has not been moved yet.
    ASSERT_EQ(opened.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Opening may already have raised SeekPerformed, so later checks compare against this count,
    // not against zero.
    const int seeksBefore = seeks.load();
    OnUi(ui, [&] {
        EXPECT_GT(vm->NaturalDuration(), VC::ViewerControlViewModelBase::Duration::zero());
        // Choosing a preset also switches the equalizer on and stores the key; the test makes no
        // separate call for either.
        vm->UpdatePreset("Rock");
        EXPECT_TRUE(vm->IsEqualizerOn());
        EXPECT_EQ(vm->Settings().EqualizerPresetKey(), Rules::PresetEQ::Rock);
        const auto nodes = vm->EqualizerManager().Nodes();
        ASSERT_EQ(nodes.size(), 10u);
        // The gains are floats widened to double, and the casts reproduce that: 4.8f widens to
        // about 4.80000019, which does not equal the double 4.8.
        EXPECT_EQ(nodes.front(), (Tonwell::NodeEQ{60, static_cast<double>(8.0f), 3.4}));
        EXPECT_EQ(nodes[1], (Tonwell::NodeEQ{170, static_cast<double>(4.8f), 3.4}));
        EXPECT_EQ(nodes.back(), (Tonwell::NodeEQ{16000, static_cast<double>(11.2f), 3.4}));
        EXPECT_TRUE(vm->EqualizerManager().IsSwitchOn());
    });
    std::promise<void> seeked;
    // Added before the clock first moves, so the flush's seek cannot be missed. The flag is shared
    // by copies of the handler and keeps a second seek from setting the promise again.
    OnUi(ui, [&] { vm->SeekPerformed.Add([&, done = std::make_shared<bool>(false)](auto&, int) {
        if (!*done) { *done = true; seeked.set_value(); }
    }); });
    // One tick of the flush timer: the clock moves, then the timer's turn on the UI thread is awaited.
    auto tick = [&] {
        const auto before = OnUi(ui, [&] { return vm->FlushTicks(); });
        clock.Advance(Rules::kFlushInterval);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (OnUi(ui, [&] { return vm->FlushTicks(); }) == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return OnUi(ui, [&] { return vm->FlushTicks(); }) > before;
    };
    // the first tick only sees the change under way; the second flushes
    ASSERT_TRUE(tick());
    EXPECT_EQ(seeks.load(), seeksBefore);
    ASSERT_TRUE(tick());
    ASSERT_EQ(seeked.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Further ticks without a new change must not seek again: one preset choice costs one seek,
    // not one per tick.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tick());
    EXPECT_EQ(seeks.load(), seeksBefore + 1);
    EXPECT_EQ(opens.load(), 1);

    // a band moved while Rock is active: the whole curve becomes the custom one
    OnUi(ui, [&] {
        vm->GainChanged(1000, 3.0);
        EXPECT_EQ(vm->EqualizerPreset(), Rules::PresetEQ::Custom);
        auto expected = *Rules::PresetGains(Rules::PresetEQ::Rock);
        // Index 4 is the 1000 Hz band. The other nine gains stay Rock's, so the custom curve still
        // begins with 8.0 and 4.8.
        expected[4] = 3.0;
        EXPECT_EQ(vm->GetCustomGain(), expected);
        vm->UpdatePreset("Custom");
        EXPECT_EQ(*vm->EQGains(), std::vector<double>(expected.begin(), expected.end()));
        // The guard's later reset then finds an empty pointer and does nothing, but it still waits
        // for the clock's waiters.
        vm.reset();
    });
}

}  // namespace
