// Load and save of a torrent list of 10 000 single-file entries with resume records.
//  - load: LoadTorrentsAsync until TorrentsLoaded, warm, as a ratio to a pugixml parse of the same
//    list file plus a decode of the same .torrent copies in the same run (aim: under 2 s);
//  - save: SaveTorrentsAsync as a ratio to WriteFileTransacted of the bytes it writes.
// Runs in a temporary RIVULO_HOME; the data files are sparse.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "engine/client/FastResume.h"
#include "engine/client/Listener.h"
#include "engine/client/NullDhtEngine.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/Torrent.h"
#include "lib/utils/uwp/Tools.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/TransactedFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class QuietListener final : public Zelvano::Client::Listener {
public:
    using Listener::Listener;
    void Start() override {}
    void Stop() override {}
};

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string BStr(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

std::unique_ptr<Rivulo::Model::TorrentsManager> MakeManager(Rivulo::Model::SettingsManager& settings) {
    Rivulo::Model::TorrentsManager::Options options;
    options.ListenHost = "127.0.0.1";
    options.Engine.LocalPeerDiscovery = false;
    options.Dht.MakeListener = [](Zelvano::Client::EndPoint e) { return std::make_shared<QuietListener>(std::move(e)); };
    options.Dht.MakeEngine = [](std::shared_ptr<Zelvano::Client::Listener>) -> std::shared_ptr<Zelvano::IDhtEngine> {
        return std::make_shared<Zelvano::Client::NullDhtEngine>();
    };
    return std::make_unique<Rivulo::Model::TorrentsManager>(settings, options);
}

}  // namespace

int main(int argc, char** argv) {
    const int torrents = argc > 1 ? std::atoi(argv[1]) : 10000;
    fs::path home = fs::temp_directory_path() / ("rivulo-list-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("RIVULO_HOME", home.c_str(), 1);
    const fs::path local = Rivulo::Platform::LocalFolder();
    const fs::path data = home / "data";
    fs::create_directories(data);
    const std::string key = Orvel::Utils::UWP::Tools::GetMD5Hash(data.string());
    Rivulo::Platform::FutureAccessList::Default().AddOrReplace(key, data);

    constexpr int32_t pieceLength = 16384;
    std::mt19937 random(11);
    Zelvano::BEncoding::BEncodedDictionary resume;
    std::vector<fs::path> copies;
    std::string list =
        "<ArrayOfTorrentData xmlns=\"http://schemas.datacontract.org/2004/07/Rivulo.Model\" "
        "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">";
    for (int t = 0; t < torrents; ++t) {
        const std::string name = "file" + std::to_string(t) + ".bin";
        std::string pieces(40, '\0');
        for (auto& c : pieces) {
            c = static_cast<char>(random());
        }
        std::string info = "d6:lengthi" + std::to_string(2 * pieceLength) + "e4:name" + BStr(name) +
                           "12:piece lengthi" + std::to_string(pieceLength) + "e6:pieces" + BStr(pieces) + "e";
        std::string metainfo = "d8:announce" + BStr("http://127.0.0.1:1/announce") + "4:info" + info + "e";
        fs::path copy = local / (name + ".torrent");
        { std::FILE* f = std::fopen(copy.c_str(), "wb"); std::fwrite(metainfo.data(), 1, metainfo.size(), f); std::fclose(f); }
        copies.push_back(copy);
        auto torrent = Zelvano::Common::Torrent::Load(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(metainfo.data()), metainfo.size()));
        // Sparse data of the full length, so that the records are trusted.
        { std::FILE* f = std::fopen((data / name).c_str(), "wb"); std::fclose(f); }
        fs::resize_file(data / name, 2 * pieceLength);
        Zelvano::Common::BitField all(2);
        all.SetAll(true);
        resume.Set(Rivulo::Model::TorrentsManager::FastResumeKey(torrent->InfoHash()),
                   Zelvano::Client::FastResume(torrent->InfoHash(), all).Encode());
        list += "<TorrentData><Date i:nil=\"true\"/><_dataBytesDownloaded>" + std::to_string(t * 1000) +
                "</_dataBytesDownloaded><_dataBytesUploaded>0</_dataBytesUploaded><_elapsedTime>PT1H</_elapsedTime>"
                "<_filesPriority xmlns:a=\"http://schemas.datacontract.org/2004/07/Zelvano.Common\">"
                "<a:Priority>Normal</a:Priority></_filesPriority><_isActive>false</_isActive><_name>" + name +
                "</_name><_newFolderCreated>false</_newFolderCreated><_order>" + std::to_string(t) +
                "</_order><_targetFolderKey>" + key + "</_targetFolderKey><_torrentFileName>" + name +
                ".torrent</_torrentFileName><_uri i:nil=\"true\"/></TorrentData>";
    }
    list += "</ArrayOfTorrentData>";
    Rivulo::Platform::WriteFileTransacted(local / "fastresume.data", resume.Encode());
    const fs::path listFile = local / Rivulo::Model::TorrentsManager::TorrentsFileName;
    const fs::path parked = local / "parked.data";
    Rivulo::Platform::WriteFileTransacted(parked, std::string_view(list));

    Rivulo::Model::SettingsManager settings;
    settings.SetIsDhtEnabled(false);
    settings.SetIsEnabledUPNP(false);
    settings.SetDownloadFolder(data);

    constexpr int runs = 3;
    std::vector<double> loads, yardsticks, saves, writes;
    size_t loaded = 0;
    for (int run = 0; run < runs + 1; ++run) {  // the first run warms the caches
        // Yardstick: parse the same file, decode the same copies.
        auto y0 = Clock::now();
        {
            std::string bytes = Rivulo::Platform::ReadWholeFile(parked);
            pugi::xml_document document;
            document.load_buffer(bytes.data(), bytes.size());
            for (const auto& copy : copies) {
                std::string raw = Rivulo::Platform::ReadWholeFile(copy);
                auto t = Zelvano::Common::Torrent::Load(
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
                (void)t;
            }
        }
        double yardstick = Millis(Clock::now() - y0);

        std::error_code error;
        fs::remove(listFile, error);
        fs::remove(local / Rivulo::Model::TorrentsManager::TorrentsBackupFileName, error);
        auto manager = MakeManager(settings);
        manager->EnsureEngineStartedAsync().Get();  // an empty list
        fs::copy_file(parked, listFile, fs::copy_options::overwrite_existing);
        Clock::time_point done;
        manager->TorrentsLoaded.Add([&](Rivulo::Model::TorrentsManager&, const Rivulo::Model::Events::EventArgs&) {
            done = Clock::now();
        });
        auto l0 = Clock::now();
        manager->LoadTorrentsAsync().Get();
        double load = Millis(done - l0);
        loaded = manager->GetAllTorrents().size();

        auto s0 = Clock::now();
        manager->SaveTorrentsAsync().Get();
        double save = Millis(Clock::now() - s0);
        std::string written = Rivulo::Platform::ReadWholeFile(listFile);
        auto w0 = Clock::now();
        Rivulo::Platform::WriteFileTransacted(local / "yardstick.data", std::string_view(written));
        double write = Millis(Clock::now() - w0);
        if (run > 0) {
            loads.push_back(load);
            yardsticks.push_back(yardstick);
            saves.push_back(save);
            writes.push_back(write);
        }
        std::printf("run %d: load %.0f ms, yardstick %.0f ms, save %.1f ms, write %.1f ms\n", run, load, yardstick, save,
                    write);
    }
    if (loaded != static_cast<size_t>(torrents)) {
        std::fprintf(stderr, "only %zu of %d entries loaded\n", loaded, torrents);
        return 1;
    }
    double load = Median(loads), yardstick = Median(yardsticks), save = Median(saves), write = Median(writes);
    std::printf("list of %d entries, %zu bytes\n", torrents, list.size());
    std::printf("LoadTorrentsAsync:             %.0f ms (aim < 2000 ms)  ratio %.2fx to parse + decode (%.0f ms)\n", load,
                load / yardstick, yardstick);
    std::printf("SaveTorrentsAsync:             %.1f ms  ratio %.2fx to WriteFileTransacted (%.1f ms)\n", save,
                save / write, write);
    std::error_code error;
    fs::remove_all(home, error);
    return 0;
}
