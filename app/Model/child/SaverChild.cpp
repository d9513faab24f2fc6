// The crash-safety test's child: saves the model's files in a loop, generation after generation,
// each derived from its number, until it is killed. It first removes what killed writers left, as
// a start of the app does; "clean" stops there. "add" instead adds (and now and then removes)
// torrents through a TorrentsManager on loopback until it is killed.

#include <algorithm>
#include <cstdio>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/Model/TorrentAlreadyExistsException.h"
#include "app/Model/child/Generation.h"
#include "app/Model/tests/ModelFakes.h"
#include "engine/metainfo/Torrent.h"
#include "platform/storage/TransactedFile.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FutureAccessList.h"

namespace {

class Refuse final : public Rivulo::Model::ITorrentAdditionController {
public:
    Rivulo::Platform::Task<void> HandleExistingTorrentAsync(Zelvano::InfoHash, std::string) override {
        throw Rivulo::Model::TorrentAlreadyExistsException();
        co_return;
    }
};

class NoHelper final : public Rivulo::Model::IHelperCommands {
public:
    Rivulo::Platform::Task<bool> SendCommand(std::string) override { co_return false; }
};

int RunAdds() {
    using namespace Rivulo::Model;
    SettingsManager settings;
    settings.SetIsDhtEnabled(false);
    settings.SetIsEnabledUPNP(false);
    TorrentsManager::Options options;
    options.ListenHost = "127.0.0.1";
    options.Engine.LocalPeerDiscovery = false;
    options.Helper = std::make_shared<NoHelper>();
    options.Dht.MakeListener = [](Zelvano::Client::EndPoint endpoint) {
        return std::make_shared<ModelTest::RecordingListener>(std::move(endpoint));
    };
    options.Dht.MakeEngine = [](std::shared_ptr<Zelvano::Client::Listener>) -> std::shared_ptr<Zelvano::IDhtEngine> {
        return std::make_shared<ModelTest::RecordingDht>();
    };
    TorrentsManager manager(settings, std::move(options));
    manager.EnsureEngineStartedAsync().Get();
    const auto folder = settings.GetDownloadFolderAsync().Get();
    const auto incoming = Rivulo::Platform::LocalFolder().parent_path() / "incoming";
    std::filesystem::create_directories(incoming);
    Refuse controller;
    std::fputs("adding\n", stdout);
    std::fflush(stdout);
    // A random start, so that a run does not add the previous run's torrents again.
    for (uint64_t n = std::random_device()() * uint64_t{1000};; ++n) {
        const std::string name = "add " + std::to_string(n) + ".bin";
        const std::string pieces(20, static_cast<char>('a' + n % 26));
        const std::string metainfo = "d4:infod6:lengthi" + std::to_string(1000 + n % 5000) + "e4:name" +
                                     std::to_string(name.size()) + ":" + name + "12:piece lengthi16384e6:pieces20:" +
                                     pieces + "ee";
        const auto file = incoming / (name + ".torrent");
        Rivulo::Platform::WriteFileTransacted(file, std::string_view(metainfo));
        auto torrent = Zelvano::Common::Torrent::Load(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(metainfo.data()), metainfo.size()));
        try {
            manager.AddAsync(controller, torrent, file, std::nullopt, folder, false).Get();
        } catch (...) {
        }
        if (n % 6 == 0) {
            auto all = manager.GetAllTorrents();
            all.resize(std::min<size_t>(all.size(), 3));
            manager.RemoveAsync(all, false).Get();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace Rivulo::Model;
    // What a start does first.
    TorrentsManager::RemoveStrayTemporaryFiles();
    if (argc > 1 && std::strcmp(argv[1], "clean") == 0) {
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "add") == 0) {
        return RunAdds();
    }
    SettingsManager settings;
    auto list = Rivulo::Platform::FutureAccessList::Default();
    std::fputs("saving\n", stdout);
    std::fflush(stdout);
    for (int32_t generation = 1;; ++generation) {
        TorrentsManager::SaveBytesToFile(TorrentsManager::FastResumeFileName, CrashTest::ResumeBytes(generation));
        TorrentsManager::SaveBytesToFile(TorrentsManager::DhtNodesFileName, CrashTest::NodeBytes(generation));
        // The list file goes through the serializer's transacted write, as the list saver writes it.
        Rivulo::Common::Utils::DataSerializer::SaveAsync<TorrentData>(
            Rivulo::Platform::LocalFolder() / TorrentsManager::TorrentsFileName, CrashTest::TorrentsList(generation))
            .Get();
        list.AddOrReplace(SettingsManager::DownloadsFolderToken, CrashTest::FolderOf(generation));
        settings.SetRunsNumber(generation);
    }
}
