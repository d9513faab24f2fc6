// Loads a 10 000-entry audio list into the view model and steps through it with shuffle on; the
// controller plays nothing, so the figures are the view model's own work per selection (settings
// of the resume positions included). Prints milliseconds.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Timing.h"
#include "platform/core/Executor.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/FakeMediaPlayerController.h"
#include "viewer/tests/support/UiThread.h"

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;

namespace {

// Joins the real view model base to a fake player controller, so selections run through the base's
// own code without a player. The main function builds the entries, then times one load and a
// series of steps, all inside OnUi on one executor. Both OnUi calls must finish before main goes
// on, since they fill its locals by reference.
class BenchViewModel final : public VC::ViewerControlViewModelBase {
public:
    BenchViewModel() : ViewerControlViewModelBase(false) {}
    FakeMediaPlayerController controller;

protected:
    VC::IMediaPlayerController& MediaPlayerController() override { return controller; }
    // Nothing to release: the controller is a plain member and goes with the view model.
    void DisposePlayerController() override {}
    std::uint64_t SourceGeneration() override { return controller.generation.load(); }
};

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X's in place; home points into it.
    char pattern[] = "/tmp/rivulo-vm-bench-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr) return 1;
    // Set before the executor and the view model exist, so that later readers of the variable find
    // the temporary folder.
    setenv("RIVULO_HOME", home, 1);
    constexpr int kItems = 10'000;
    constexpr int kSteps = 2'000;
    Rivulo::Platform::ThreadExecutor ui;
    auto stream = std::make_shared<MemoryStream>(std::vector<std::uint8_t>{1});
    std::vector<VC::ViewerItemPtr> entries;
    OnUi(ui, [&] {
        for (int i = 0; i < kItems; ++i) {
            auto item = std::make_shared<FakeAudioItem>("/media/track-" + std::to_string(i) + ".mp3");
            item->streams.PushResult(stream);
            item->contentType = "audio/mpeg";
            entries.push_back(std::make_shared<VC::AudioItem>(item));
        }
    });
    double loadMs = 0, stepMs = 0;
    OnUi(ui, [&] {
        // Local to the lambda, so it is made, used and destroyed within the same OnUi call.
        BenchViewModel vm;
        vm.SetDispatcher(&ui);
        // Comes before LoadAudios so that the load is timed with shuffle already on.
        vm.SetShuffleState(1);  // shuffle and repeat
        auto start = RivuloBench::Clock::now();
        vm.LoadAudios(entries, 0);
        loadMs = RivuloBench::Millis(RivuloBench::Clock::now() - start);
        start = RivuloBench::Clock::now();
        for (int i = 0; i < kSteps; ++i) vm.SelectNextItem();
        // A mean, not a median: 200 ms in all would give 0.1 ms a step, and one slow step is
        // spread over the 2,000.
        stepMs = RivuloBench::Millis(RivuloBench::Clock::now() - start) / kSteps;
    });
    std::printf("LoadAudios, %d entries, shuffle on: %.2f ms (aim < 20)\n", kItems, loadMs);
    std::printf("SelectNextItem, shuffled, per step: %.4f ms (aim < 0.2)\n", stepMs);
    std::filesystem::remove_all(home);
    return 0;
}
