// The engine's logic tick with 1 000 registered torrents (stopped, and seeding), and the time to
// register 1 000 torrents from fast resume records (manager, record loaded, registration). The
// tick is run by hand on the engine loop; per-torrent figures are in the "per_torrent_us" counter.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/FastResume.h"
#include "engine/client/Listener.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/metainfo/Torrent.h"

namespace {

using Zelvano::Client::ClientEngine;
using Zelvano::Client::FastResume;
using Zelvano::Client::TorrentManager;
using Zelvano::Client::TorrentSettings;
using Zelvano::Common::BitField;
using Zelvano::Common::Torrent;

// Builds one fixed set of small single-file torrents, registers them with a real engine and times
// either a logic tick or the registration itself. The torrents and their folder are made on first
// use and then shared by the benchmarks of the process, while each benchmark makes and disposes of
// its own engine and managers. Starting, stopping and ticking go through the main loop's
// QueueWait; registering and unregistering are called straight from the benchmark's thread.
// Started managers have to reach Stopped before they are unregistered, and the engine is disposed
// of last.
constexpr int TorrentCount = 1000;
constexpr int PiecesPerTorrent = 256;

// A bencoded string is its byte count, a colon and the bytes: "name" becomes "4:name".
std::string BStr(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// Metainfo only: the hashes are never checked here.
std::shared_ptr<Torrent> MakeTorrent(int n) {
    // One 20-byte SHA-1 value per piece, 256 * 20 = 5120 bytes of filler.
    const std::string pieces(static_cast<size_t>(PiecesPerTorrent) * 20, '\x11');
    // Bencode wants dictionary keys in sorted order, hence length, name, piece length, pieces. The
    // length is 256 * 16384 = 4194304 bytes, a whole number of pieces, so the last one is not
    // short. The number in the name gives each torrent its own info hash.
    const std::string info = "d" + BStr("length") + "i" + std::to_string(int64_t{PiecesPerTorrent} * 16384) + "e" +
                             BStr("name") + BStr("bench-" + std::to_string(n) + ".bin") + BStr("piece length") +
                             "i16384e" + BStr("pieces") + BStr(pieces) + "e";
    const std::string root = "d" + BStr("info") + info + "e";
    return Torrent::Load(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(root.data()), root.size()));
}

const std::vector<std::shared_ptr<Torrent>>& Torrents() {
    static const auto torrents = [] {
        std::vector<std::shared_ptr<Torrent>> list;
        for (int i = 0; i < TorrentCount; ++i) {
            list.push_back(MakeTorrent(i));
        }
        return list;
    }();
    return torrents;
}

std::shared_ptr<ClientEngine> MakeEngine() {
    auto settings = std::make_shared<Zelvano::Client::EngineSettings>();
    // Port 0 lets the system pick a free port, so a run does not collide with a client already
    // listening.
    settings->SetListenPort(0);
    ClientEngine::Options options;
    options.LocalPeerDiscovery = false;
    return ClientEngine::Create(settings,
                                std::make_shared<Zelvano::Client::SocketListener>(Zelvano::Client::EndPoint("127.0.0.1", 0)),
                                std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(), options);
}

// A folder of sparse files, one per torrent, so that a started torrent finds its data present.
const std::filesystem::path& Folder() {
    static const auto folder = [] {
        auto path = std::filesystem::temp_directory_path() / "rivulo-engine-bench";
        std::filesystem::create_directories(path);
        for (const auto& torrent : Torrents()) {
            const auto file = path / torrent->Name();
            { std::ofstream create(file, std::ios::binary | std::ios::app); }
            // Append mode above creates a missing file and leaves one from an earlier run as it
            // is; its stream is closed by the inner scope before the size is set to the torrent's
            // 4 MiB.
            std::filesystem::resize_file(file, static_cast<uintmax_t>(torrent->Size()));
        }
        return path;
    }();
    return folder;
}

// Claims every piece as present, whatever the files hold.
std::shared_ptr<FastResume> FullRecord(const Torrent& torrent) {
    BitField bits(torrent.Pieces().Count());
    bits.SetAll(true);
    return std::make_shared<FastResume>(torrent.InfoHash(), bits);
}

std::vector<std::shared_ptr<TorrentManager>> RegisterAll(ClientEngine& engine, bool resume) {
    std::vector<std::shared_ptr<TorrentManager>> managers;
    managers.reserve(TorrentCount);
    for (const auto& torrent : Torrents()) {
        auto manager = TorrentManager::Create(torrent, Folder(), std::make_shared<TorrentSettings>());
        if (resume) {
            manager->LoadFastResume(FullRecord(*torrent));
        }
        engine.Register(manager);
        managers.push_back(std::move(manager));
    }
    return managers;
}

void Teardown(ClientEngine& engine, const std::vector<std::shared_ptr<TorrentManager>>& managers) {
    ClientEngine::MainLoop().QueueWait([&] {
        for (const auto& manager : managers) {
            manager->Stop();
        }
    });
    for (const auto& manager : managers) {
        // Stopping may take longer than the queued call, so the state is polled every 5 ms. A
        // manager that was never started passes at once.
        while (manager->State() != Zelvano::Common::TorrentState::Stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        engine.Unregister(manager);
    }
    engine.Dispose();
}

void TickWith(benchmark::State& state, bool seeding) {
    auto engine = MakeEngine();
    const auto managers = RegisterAll(*engine, seeding);
    if (seeding) {
        // A checked, complete torrent whose files are there starts straight into seeding.
        ClientEngine::MainLoop().QueueWait([&] {
            for (const auto& manager : managers) {
                manager->StartImpl(false);
            }
        });
        for (const auto& manager : managers) {
            // Ticks over torrents in another state would give a figure for different work, so the
            // run is given up here, with its own teardown because the one at the end is not
            // reached.
            if (manager->State() != Zelvano::Common::TorrentState::Seeding) {
                state.SkipWithError("a torrent did not start seeding");
                Teardown(*engine, managers);
                return;
            }
        }
    }
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        // The time is taken on the calling thread, so it includes handing the tick to the loop and
        // waiting for it.
        ClientEngine::MainLoop().QueueWait([&] { engine->LogicTick(); });
        spent += std::chrono::steady_clock::now() - begin;
    }
    // The lower bound of 1 avoids dividing by zero when no iteration ran. A mean tick of 2000 us
    // would be reported as 2 us per torrent.
    const double perTick = std::chrono::duration<double, std::micro>(spent).count() /
                           static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["per_torrent_us"] = perTick / TorrentCount;
    Teardown(*engine, managers);
}

void BM_EngineTickIdle(benchmark::State& state) { TickWith(state, false); }
void BM_EngineTickSeeding(benchmark::State& state) { TickWith(state, true); }

// Start-up: 1 000 managers made, their records loaded and registered.
void BM_RegisterFromFastResume(benchmark::State& state) {
    auto engine = MakeEngine();
    // Builds the shared torrents before the loop, keeping that work out of the timing.
    Torrents();
    for (auto _ : state) {
        const auto managers = RegisterAll(*engine, true);
        state.PauseTiming();
        // Unregistering, untimed, leaves the engine without torrents for the next round. These
        // managers were never started, so no stop is needed first.
        for (const auto& manager : managers) {
            engine->Unregister(manager);
        }
        state.ResumeTiming();
    }
    engine->Dispose();
}

}  // namespace

BENCHMARK(BM_EngineTickIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineTickSeeding)->Unit(benchmark::kMicrosecond);
// The count is fixed at five rounds, 5000 registrations in all, instead of being chosen by the
// library.
BENCHMARK(BM_RegisterFromFastResume)->Unit(benchmark::kMillisecond)->Iterations(5);
