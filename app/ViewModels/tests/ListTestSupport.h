#pragma once

// The list view models' tests over the real model: a TorrentsManager on loopback in a private
// home (ModelListFixture), torrents made with the swarm fixtures and added through the model,
// the fake services of ViewModelTestSupport, and waits that run the UI event loop.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/TorrentAlreadyExistsException.h"
#include "app/Model/tests/ModelListSupport.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/tests/ViewModelTestSupport.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "engine/client/ClientEngine.h"
#include "engine/metainfo/Torrent.h"

namespace Rivulo::ViewModels::Testing {

namespace fs = std::filesystem;

// Cancels every duplicate (for adds made by the test itself).
class CancellingController final : public Model::ITorrentAdditionController {
public:
    Platform::Task<void> HandleExistingTorrentAsync(Zelvano::InfoHash, std::string) override {
        throw Model::TorrentAlreadyExistsException();
    }
};

// Runs the UI loop until the task has finished, then hands over its result.
template <typename T>
T Await(Platform::Task<T> task) {
    EXPECT_TRUE(Finish(task));
    return task.Get();
}
inline void Await(Platform::Task<void> task) {
    EXPECT_TRUE(Finish(task));
    task.Get();
}

struct MadeTorrent {
    Swarm::GeneratedTorrent generated;
    fs::path file;
    std::shared_ptr<Zelvano::Common::Torrent> Load() const {
        std::string bytes = ModelTest::ReadText(file);
        return Zelvano::Common::Torrent::Load(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
};

class ListTest : public ::testing::Test, public ModelTest::ModelListFixture {
protected:
    void SetUp() override {
        EnsureApplication();
        MainViewModel::ResetPeriodicMessagesForTesting();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
        settings.SetDownloadFolder(home / "downloads");
        fs::create_directories(home / "downloads");
        settings.SetTorrentFilter(0);
        settings.SetSortingMode(0);
        manager = Make();
        services = fakes.Make(&settings, manager.get());
        ViewModelServices::SetCurrent(services);
    }
    void TearDown() override {
        vm.reset();
        // Work the view models posted runs (and finds them gone) before the model goes.
        QCoreApplication::processEvents();
        manager.reset();
        ViewModelServices::SetCurrent(nullptr);
        Orvel::Analytics::AppAnalytics::SetCurrent(nullptr);
        Orvel::UI::UITools::SetMessageDialogPresenter(nullptr);
    }

    void StartEngine() { Await(manager->EnsureEngineStartedAsync()); }

    MadeTorrent MakeTorrent(const std::string& name, uint64_t seed, std::vector<Swarm::FileSpec> files = {}, bool writeData = false,
                     const std::optional<fs::path>& dataFolder = std::nullopt) {
        Swarm::TorrentSpec spec;
        spec.name = name;
        spec.files = files.empty() ? std::vector<Swarm::FileSpec>{{name, 3 * 16384 + 100}} : std::move(files);
        spec.pieceLength = 16384;
        spec.seed = seed;
        const fs::path data = dataFolder.value_or(home / "data" / std::to_string(seed));
        fs::create_directories(data);
        MadeTorrent made;
        made.generated = Swarm::Generate(spec, data, writeData);
        made.file = home / "incoming" / (name + "-" + std::to_string(seed) + ".torrent");
        ModelTest::WriteText(made.file, std::string(made.generated.metainfo.begin(), made.generated.metainfo.end()));
        return made;
    }

    // Added through the model, registered and stopped.
    std::shared_ptr<Model::TorrentData> Add(const MadeTorrent& t, bool start = false) {
        auto data = Await(manager->AddAsync(controller, t.Load(), t.file, std::nullopt, home / "downloads", start));
        manager->FinishTorrentAddition(data);
        return data;
    }

    // The view model, shown (as coming back, so no activation), its navigation finished.
    void Show(bool back = true, QVariant parameter = {}) {
        vm = std::make_unique<MainViewModel>(nullptr, services);
        vm->OnNavigatedTo(parameter, back);
        Await(vm->NavigationTask());
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (TorrentItem* item : vm->OrderedTorrents()) {
            names.push_back(item->Data()->Name());
        }
        return names;
    }

    // Runs the loop until the posted work queued so far has run.
    static void Drain() {
        bool done = false;
        UiDispatcher()->PostLowPriority([&] { done = true; });
        PumpUntil([&] { return done; });
    }

    FakeServices fakes;
    std::shared_ptr<ViewModelServices> services;
    std::shared_ptr<Rivulo::Testing::RecordingAnalytics> analytics = std::make_shared<Rivulo::Testing::RecordingAnalytics>();
    CancellingController controller;
    std::unique_ptr<Model::TorrentsManager> manager;
    std::unique_ptr<MainViewModel> vm;
};

}  // namespace Rivulo::ViewModels::Testing
