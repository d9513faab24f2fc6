// Load and save of a torrent list of 10 000 single-file entries with resume records.
//  - load: LoadTorrentsAsync until TorrentsLoaded, warm, as a ratio to a pugixml parse of the same
//    list file plus a decode of the same .torrent copies in the same run (aim: at most 1.5 s and
//    8 times the yardstick);
//  - save: SaveTorrentsAsync as a ratio to WriteFileTransacted of the bytes it writes.
// Runs in a temporary RIVULO_HOME; the data files are sparse.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "bench/support/ModelEngine.h"
#include "bench/support/Timing.h"
#include "bench/support/TorrentList.h"
#include "engine/metainfo/Torrent.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"

namespace {

namespace fs = std::filesystem;
using RivuloBench::Clock;
using RivuloBench::Millis;

// Times the list manager against plain work on the same bytes. One generated list is parked beside
// the place where the manager looks for it, and each pass parses that copy, starts a new manager
// on an empty folder, copies the list into place, loads it, saves it and rewrites the saved bytes.
// The passes share the settings and the generated files but not the manager. The recorded times
// are reduced to medians, and the ratios are taken between those medians, not within a pass.
// Median needs at least one value; three values give the second smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int torrents = argc > 1 ? std::atoi(argv[1]) : 10000;
    fs::path home = fs::temp_directory_path() / ("rivulo-list-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("RIVULO_HOME", home.c_str(), 1);
    // Asked for after RIVULO_HOME is set, so that the list, its backup and the resume records land
    // in the temporary home.
    const fs::path local = Rivulo::Platform::LocalFolder();
    const fs::path data = home / "data";
    fs::create_directories(data);
    const RivuloBench::TorrentList generated = RivuloBench::MakeTorrentList(torrents, data);
    const std::string& list = generated.text;
    const std::vector<fs::path>& copies = generated.copies;
    const fs::path listFile = local / Rivulo::Model::TorrentsManager::TorrentsFileName;
    // The list waits under a name the manager does not look for, so that each pass can start its
    // engine without it and put it in place afterwards.
    const fs::path parked = local / "parked.data";
    Rivulo::Platform::WriteFileTransacted(parked, std::string_view(list));

    Rivulo::Model::SettingsManager settings;
    RivuloBench::QuietSettings(settings);
    settings.SetDownloadFolder(data);

    // Four passes run and three are kept, so Median picks element 3 / 2 = 1 of the sorted times.
    constexpr int runs = 3;
    std::vector<double> loads, yardsticks, saves, writes;
    size_t loaded = 0;
    for (int run = 0; run < runs + 1; ++run) {  // the first run warms the caches
        // Yardstick: parse the same file, decode the same copies.
        auto y0 = Clock::now();
        {
            // The reads are inside the yardstick's clock, as the load has to read the same files
            // too.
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
        // The previous pass saved a list here. Both it and its backup must go before the next
        // manager starts, or starting the engine could already load entries and leave less for the
        // timed load.
        fs::remove(listFile, error);
        fs::remove(local / Rivulo::Model::TorrentsManager::TorrentsBackupFileName, error);
        auto manager = RivuloBench::MakeManager(settings);
        manager->EnsureEngineStartedAsync().Get();  // an empty list
        fs::copy_file(parked, listFile, fs::copy_options::overwrite_existing);
        Clock::time_point done;
        // The load's end is taken inside the event, so whatever LoadTorrentsAsync still does after
        // raising it is not counted. The handler writes to a local of this pass, which outlives
        // the Get below.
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
        // The saved file is read back before the clock starts, so the write yardstick covers the
        // same bytes but not the reading.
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
    // Checks the last pass: a load that dropped entries would look fast, so its times are not
    // summarised and the exit status is 1.
    if (loaded != static_cast<size_t>(torrents)) {
        std::fprintf(stderr, "only %zu of %d entries loaded\n", loaded, torrents);
        return 1;
    }
    double load = Median(loads), yardstick = Median(yardsticks), save = Median(saves), write = Median(writes);
    std::printf("list of %d entries, %zu bytes\n", torrents, list.size());
    std::printf("LoadTorrentsAsync:             %.0f ms (aim <= 1500 ms, <= 8x)  ratio %.2fx to parse + decode (%.0f ms)\n", load,
                load / yardstick, yardstick);
    std::printf("SaveTorrentsAsync:             %.1f ms  ratio %.2fx to WriteFileTransacted (%.1f ms)\n", save,
                save / write, write);
    std::error_code error;
    fs::remove_all(home, error);
    return 0;
}
