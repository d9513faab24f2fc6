// Reading a file while it downloads, against a loopback seeder of a 256 MiB torrent (1 MiB pieces),
// all in one run:
//  - the plain download rate, no reader (the yardstick);
//  - seek into a missing piece to its first byte, median and 95th percentile over 20 seeks (aim:
//    under 1 s and within 3x the time of one piece at the plain rate);
//  - sequential reads from position 0 while downloading, as a ratio to the plain rate (aim: >= 0.8).
// Usage: rivulo_stream_bench [MiB]. Runs in a temporary RIVULO_HOME, on 127.0.0.1 and 127.0.0.2.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/Model/StreamableFileStream.h"
#include "app/Model/TorrentData.h"
#include "app/Model/TorrentsManager.h"
#include "bench/support/ModelEngine.h"
#include "bench/support/Timing.h"
#include "engine/client/ClientEngine.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentFile.h"
#include "tests/swarm/support/RawPeer.h"

namespace {

namespace fs = std::filesystem;
using RivuloBench::Clock;
using RivuloBench::Seconds;
using Rivulo::Model::InputStreamOptions;
using Rivulo::Model::StreamableFileStream;
using Rivulo::Model::TorrentData;
using Zelvano::Common::TorrentState;

// Measures how well a torrent can be read while it is still arriving. A RawSeeder serves one
// generated file, and Bench hands each measurement a fresh entry in an empty folder, connects it
// to that seeder and drops it afterwards. The main function times a plain download, then random
// seeks, then a sequential read, then a second plain download. The mean of the two plain rates is
// what the seek and sequential figures are divided by, so the ratios are printed only at the end.
constexpr int32_t kPieceLength = 1 << 20;

// Picks the nearest rank without interpolating. For 20 values, p = 0.95 gives 0.95 * 19 + 0.5 =
// 18.55, so index 18, the 19th smallest; p = 0.5 gives index 10. The list must not be empty, as
// size() - 1 would wrap. It is taken by value, so the caller's latencies stay in the order they
// were measured.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Polls (the bench may; tests wait on events).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(300)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        // The condition is tested before the deadline, so one that already holds returns true
        // without a sleep. The 1 ms pause limits how late a change is noticed, which matters
        // because some of these waits lie inside timed spans.
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the measurements share. The manager is borrowed and has to outlive this object; main
// declares its owner first, so it does. The run counter only serves to name folders.
struct Bench {
    fs::path home;
    Rivulo::Swarm::GeneratedTorrent source;
    std::unique_ptr<Rivulo::Swarm::RawSeeder> seeder;
    Rivulo::Model::TorrentsManager* manager = nullptr;
    int runs = 0;

    // A registered, stopped entry with nothing on disk.
    std::shared_ptr<TorrentData> FreshEntry() {
        // A new number each time (leech1, leech2 and so on) means no entry finds pieces that an
        // earlier one downloaded.
        const fs::path folder = home / ("leech" + std::to_string(++runs));
        fs::create_directories(folder);
        auto torrent = Zelvano::Common::Torrent::Load(source.metainfo);
        auto m = Zelvano::Client::TorrentManager::Create(torrent, folder, manager->GetDefaultTorrentSettings());
        auto data = std::make_shared<TorrentData>(m, "", false, false, "bench.torrent");
        data->RegisterAsync(manager->TorrentEngine()).Get();
        return data;
    }

    // The order matters: the torrent is stopped, then the wait lasts until its manager no longer
    // belongs to an engine, and only then is the folder deleted, so that files are not removed
    // under a running download.
    void Drop(const std::shared_ptr<TorrentData>& data) {
        data->StopAsync(true).Get();
        WaitUntil([&] { return data->Manager()->Engine() == nullptr; });
        fs::remove_all(*data->SaveFolder());
    }

    void Connect(const std::shared_ptr<TorrentData>& data) {
        data->AddPeer(seeder->Host() + ":" + std::to_string(seeder->Port()));
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const fs::path home = fs::temp_directory_path() / ("rivulo-stream-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("RIVULO_HOME", home.c_str(), 1);

    Rivulo::Model::SettingsManager settings;
    RivuloBench::QuietSettings(settings);
    auto managerOwner = RivuloBench::MakeManager(settings);
    Rivulo::Model::TorrentsManager& manager = *managerOwner;
    manager.EnsureEngineStartedAsync().Get();

    Bench bench;
    bench.home = home;
    bench.manager = &manager;
    Rivulo::Swarm::TorrentSpec spec;
    spec.name = "bench.bin";
    // The shift turns MiB into bytes: 256 becomes 268,435,456, which is 256 pieces of 1 MiB.
    spec.files = {{"bench.bin", mib << 20}};
    spec.pieceLength = kPieceLength;
    spec.seed = 5;
    bench.source = Rivulo::Swarm::Generate(spec, home / "seed");
    bench.seeder = std::make_unique<Rivulo::Swarm::RawSeeder>(bench.source, home / "seed", "127.0.0.2");
    const int64_t length = bench.source.totalLength;

    // 1. The plain rate, measured again at the end (the machine is shared): the mean is the yardstick.
    auto plainDownload = [&]() -> double {
        auto data = bench.FreshEntry();
        // The clock starts before StartAsync, so starting and connecting count towards the plain
        // rate, as they do in the sequential measurement.
        const auto began = Clock::now();
        data->StartAsync(false).Get();
        bench.Connect(data);
        if (!WaitUntil([&] { return data->GetState() == TorrentState::Seeding; })) {
            std::fprintf(stderr, "the plain download did not finish\n");
            std::exit(1);
        }
        const double rate = static_cast<double>(length) / Seconds(Clock::now() - began);
        bench.Drop(data);
        return rate;
    };
    const double plainBefore = plainDownload();
    double plainRate = plainBefore;

    // 2. Seek to first byte, 20 seeks into missing pieces of a download that runs meanwhile.
    std::vector<double> latencies;
    {
        std::mt19937 random(3);
        auto data = bench.FreshEntry();
        auto file = data->Torrent()->Files()[0];
        auto stream = std::make_shared<StreamableFileStream>(file, data, std::weak_ptr<Rivulo::Model::IStreamableFileItem>{});
        // False until the current entry has been given the seeder. It is reset with every new
        // entry, because each one starts with no peer from here.
        bool connected = false;
        while (latencies.size() < 20) {
            // The bitfield is fetched anew for every seek, since the download goes on between
            // seeks and a piece missing a moment ago may have arrived.
            const auto have = data->Manager()->GetBitfield();
            std::vector<int32_t> missing;
            for (int32_t i = 0; i < have.Length(); ++i) {
                if (!have.Get(i)) {
                    missing.push_back(i);
                }
            }
            if (missing.size() < 2) {  // the download ran out: start another
                bench.Drop(data);
                data = bench.FreshEntry();
                file = data->Torrent()->Files()[0];
                // The stream is bound to the entry it was made with, so a new entry needs a new
                // stream. Latencies gathered so far are kept, and the loop goes on until there are
                // 20.
                stream = std::make_shared<StreamableFileStream>(file, data, std::weak_ptr<Rivulo::Model::IStreamableFileItem>{});
                connected = false;
                continue;
            }
            const int32_t piece = missing[std::uniform_int_distribution<size_t>(0, missing.size() - 1)(random)];
            // The torrent has a single file, so piece number times piece length is also the file
            // offset. Starting a third of the way in, 64 KiB ends well before the piece does, so
            // one piece is enough to answer the read. Piece 10 gives 10,485,760 + 349,525 =
            // 10,835,285.
            const int64_t at = int64_t{piece} * kPieceLength + kPieceLength / 3;
            const auto began = Clock::now();
            stream->Seek(static_cast<uint64_t>(at));
            auto read = stream->ReadAsync({}, 65536, InputStreamOptions::None);
            // Nothing here calls StartAsync: the entry is stopped when made, and the pending read
            // is what sets it going. The peer is added once it is downloading. As the clock
            // already runs, the first latency of each entry includes this start.
            if (!connected) {
                WaitUntil([&] { return data->GetState() == TorrentState::Downloading; });
                bench.Connect(data);
                connected = true;
            }
            const auto bytes = read.Get();
            latencies.push_back(Seconds(Clock::now() - began));
            if (bytes.empty()) {
                std::fprintf(stderr, "an empty read at %lld\n", static_cast<long long>(at));
                return 1;
            }
        }
        bench.Drop(data);
    }
    // 3. Sequential reads from 0 while downloading.
    double sequentialRate = 0;
    {
        auto data = bench.FreshEntry();
        auto stream = std::make_shared<StreamableFileStream>(data->Torrent()->Files()[0], data,
                                                             std::weak_ptr<Rivulo::Model::IStreamableFileItem>{});
        const auto began = Clock::now();
        stream->Seek(0);
        auto first = stream->ReadAsync({}, 1 << 18, InputStreamOptions::None);
        // The second condition ends the wait if the read finishes without the Downloading state
        // being seen; first.Get() then returns its result at once.
        WaitUntil([&] { return data->GetState() == TorrentState::Downloading || first.IsCompleted(); });
        bench.Connect(data);
        int64_t read = static_cast<int64_t>(first.Get().size());
        // Each read of up to 256 KiB is asked for only after the one before has been delivered,
        // with no Seek between them, so the stream's own position carries the reading forward.
        while (read < length) {
            read += static_cast<int64_t>(stream->ReadAsync({}, 1 << 18, InputStreamOptions::None).Get().size());
        }
        sequentialRate = static_cast<double>(length) / Seconds(Clock::now() - began);
        bench.Drop(data);
    }
    const double plainAfter = plainDownload();
    // One measurement on each side of the reader tests evens out a drift in the machine's speed.
    plainRate = (plainBefore + plainAfter) / 2;
    // Bytes over bytes per second: at 100 MiB/s one piece takes 10 ms, and a seek of 25 ms would
    // print as 2.5x.
    const double pieceSeconds = kPieceLength / plainRate;
    std::printf("plain download: %.1f MiB/s (before %.1f, after %.1f; one piece: %.1f ms)\n", plainRate / (1 << 20),
                plainBefore / (1 << 20), plainAfter / (1 << 20), pieceSeconds * 1000);
    const double median = Percentile(latencies, 0.5);
    const double p95 = Percentile(latencies, 0.95);
    std::printf("seek latencies (ms):");
    for (double l : latencies) {
        std::printf(" %.0f", l * 1000);
    }
    std::printf("\n");
    std::printf("seek to first byte: median %.1f ms, p95 %.1f ms = %.2fx / %.2fx one piece (aim: < 1 s, <= 3x)\n",
                median * 1000, p95 * 1000, median / pieceSeconds, p95 / pieceSeconds);

    std::printf("sequential read while downloading: %.1f MiB/s = %.2fx the plain rate (aim: >= 0.8)\n",
                sequentialRate / (1 << 20), sequentialRate / plainRate);
    // The seeder was given the files below home, so it is stopped before they are deleted.
    bench.seeder->Stop();
    fs::remove_all(home);
    return 0;
}
