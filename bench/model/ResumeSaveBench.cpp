// Resume save of 1 000 torrents x 10 000 pieces, as a ratio to a transacted write of its bytes
// (aim: at most 1.5x), and the time the resume dictionary's lock is held (the encoding; aim: under
// 10 ms). Runs in a temporary RIVULO_HOME.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "bench/support/ModelEngine.h"
#include "bench/support/Timing.h"
#include "engine/client/FastResume.h"
#include "engine/metainfo/BEncodedValue.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"

namespace {

using RivuloBench::Clock;
using RivuloBench::Millis;

// Times the saving of a large resume file through the real TorrentsManager. The main function
// builds a dictionary of synthetic torrents and writes it where the manager will look, then starts
// the engine, which loads it. The plain write, the save and the encoding are then each run through
// Median on the same data, so their times can be compared directly.
template <typename F>
double Median(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        times.push_back(Millis(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    // With 15 runs this is index 7, with seven times on either side, so a few slow writes don't
    // move the result.
    return times[times.size() / 2];
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // The process id keeps simultaneous runs apart. RIVULO_HOME has to be set before anything
    // below asks for LocalFolder().
    fs::path home = fs::temp_directory_path() / ("rivulo-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("RIVULO_HOME", home.c_str(), 1);

    constexpr int torrents = 1000;
    constexpr int pieces = 10000;
    // The fixed seed gives the same hashes and bitfields on every run.
    std::mt19937 random(5);
    Zelvano::BEncoding::BEncodedDictionary file;
    for (int t = 0; t < torrents; ++t) {
        Zelvano::InfoHash::Bytes hash{};
        for (auto& b : hash) {
            b = static_cast<uint8_t>(random());
        }
        Zelvano::InfoHash infoHash(hash);
        Zelvano::Common::BitField bits(pieces);
        // Steps of 1 to 3 pieces, 2 on average, set about 5,000 of the 10,000 bits in an irregular
        // pattern.
        for (int p = 0; p < pieces; p += 1 + static_cast<int>(random() % 3)) {
            bits.Set(p, true);
        }
        file.Set(Rivulo::Model::TorrentsManager::FastResumeKey(infoHash), Zelvano::Client::FastResume(infoHash, bits).Encode());
    }
    std::vector<uint8_t> bytes = file.Encode();
    Rivulo::Platform::WriteFileTransacted(Rivulo::Platform::LocalFolder() / "fastresume.data", bytes);

    Rivulo::Model::SettingsManager settings;
    RivuloBench::QuietSettings(settings);
    auto managerOwner = RivuloBench::MakeManager(settings);
    Rivulo::Model::TorrentsManager& manager = *managerOwner;
    manager.EnsureEngineStartedAsync().Get();
    // A partial load would make the save write fewer entries than the yardstick does, and the
    // ratio would mean nothing.
    if (manager.FastResumeSnapshot()->Count() != static_cast<size_t>(torrents)) {
        std::fprintf(stderr, "the resume file did not load\n");
        return 1;
    }

    constexpr int runs = 15;
    fs::path yardstickFile = Rivulo::Platform::LocalFolder() / "yardstick.data";
    double yardstick = Median(runs, [&] { Rivulo::Platform::WriteFileTransacted(yardstickFile, bytes); });
    // Get() waits for the save to finish, so the time covers the whole operation and not just its
    // launch.
    double save = Median(runs, [&] { manager.SaveFastResumeAsync().Get(); });
    // What the save does under the resume lock: encoding the dictionary.
    auto loaded = Zelvano::BEncoding::BEncodedValue::Decode(bytes);
    double encode = Median(runs, [&] { auto out = loaded->Encode(); (void)out; });

    std::printf("resume file: %zu bytes (%d torrents x %d pieces)\n", bytes.size(), torrents, pieces);
    std::printf("WriteFileTransacted (yardstick): %.2f ms\n", yardstick);
    std::printf("SaveFastResumeAsync:             %.2f ms  ratio %.2fx (aim <= 1.5x)\n", save, save / yardstick);
    std::printf("resume lock held (encoding):     %.2f ms (aim < 10 ms)\n", encode);
    std::error_code error;
    fs::remove_all(home, error);
    return 0;
}
