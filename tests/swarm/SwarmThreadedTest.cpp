// Loopback swarms of real engines, each on its own 127.0.0.x address, plain-text connections only.
// The big transfer moves 256 MiB in a plain build; sanitizer builds move a smaller torrent (32 MiB
// under ASan, 16 MiB under TSan, see BuildScale), since the same code paths run either way.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/client/ClientEngine.h"
#include "engine/client/FastResume.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedValue.h"
#include "engine/metainfo/Torrent.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/RawPeer.h"
#include "tests/swarm/support/SwarmNode.h"

extern char** environ;

namespace Rivulo::Swarm {
namespace {

using State = Zelvano::Common::TorrentState;
namespace fs = std::filesystem;

void ExpectHealthy(const SwarmNode& node, const char* who) {
    EXPECT_FALSE(node.SawState(State::Error)) << who << " entered its error state";
    EXPECT_EQ(node.HashFailures(), 0) << who;
}

TEST(SwarmThreadedTest, SeederAndLeecherTransferAMultiFileTorrentByteForByte) {
    Rivulo::Testing::TempDir dir("swarm-big");
    TorrentSpec layout;
    layout.name = "big";
    layout.files = MixedFiles(BuildScale::BigTorrentBytes());
    layout.pieceLength = 256 * 1024;
    layout.seed = 256;
    const auto t = Generate(layout, dir / "seed");

    SwarmNode seeder(t, dir / "seed", At("127.0.0.1"));
    SwarmNode leecher(t, dir / "leech", At("127.0.0.2"));
    seeder.Start();
    // The seeder checks its files first.
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(120)))) << seeder.Describe();
    leecher.Start();
    leecher.AddPeer(seeder);

    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(300))))
        << leecher.Describe();
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
    ExpectHealthy(seeder, "the seeder");
    ExpectHealthy(leecher, "the leecher");
    EXPECT_GE(leecher.Manager().Monitor().DataBytesDownloaded(), t.totalLength);
}

TEST(SwarmThreadedTest, OneSeederAndThreeLeechersAllComplete) {
    Rivulo::Testing::TempDir dir("swarm-four");
    TorrentSpec layout;
    layout.name = "four";
    layout.files = MixedFiles(BuildScale::kAsan || BuildScale::kTsan ? int64_t{8} << 20 : int64_t{48} << 20);
    layout.pieceLength = 256 * 1024;
    layout.seed = 4;
    const auto t = Generate(layout, dir / "seed");

    SwarmNode seeder(t, dir / "seed", At("127.0.0.1"));
    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(120)))) << seeder.Describe();

    // Each on its own address: 127.0.0.2, .3, .4.
    std::vector<std::unique_ptr<SwarmNode>> leechers;
    for (int i = 2; i <= 4; ++i) {
        leechers.push_back(std::make_unique<SwarmNode>(t, dir / ("leech" + std::to_string(i)),
                                                       At("127.0.0." + std::to_string(i))));
    }
    for (auto& leecher : leechers) {
        leecher->Start();
    }
    // Each knows the seeder and the leechers before it, so that they trade among themselves too.
    for (size_t i = 0; i < leechers.size(); ++i) {
        leechers[i]->AddPeer(seeder);
        for (size_t j = 0; j < i; ++j) {
            leechers[i]->AddPeer(*leechers[j]);
        }
    }
    for (size_t i = 0; i < leechers.size(); ++i) {
        ASSERT_TRUE(leechers[i]->WaitComplete(BuildScale::Wait(Seconds(300))))
            << leechers[i]->Describe();
    }
    for (auto& leecher : leechers) {
        std::string why;
        EXPECT_TRUE(SameFiles(t, leecher->SaveFolder(), &why)) << leecher->Host() << ": " << why;
        ExpectHealthy(*leecher, leecher->Host().c_str());
    }
    ExpectHealthy(seeder, "the seeder");
}

// ---- A leecher killed mid-download and restarted from its last saved fast-resume record -------

// What the child process is told, through the environment.
constexpr const char* kChildVariable = "RIVULO_SWARM_RESUME_CHILD";

std::shared_ptr<Zelvano::Client::FastResume> ReadRecord(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        auto dict = Zelvano::BEncoding::BEncodedValue::Decode<Zelvano::BEncoding::BEncodedDictionary>(bytes);
        return std::make_shared<Zelvano::Client::FastResume>(*dict);
    } catch (...) {
        return nullptr;
    }
}

// The leecher of the test below, in a process of its own so that it can be killed outright. It
// saves its fast-resume record after every stored piece, as an app does, by replacing the file.
TEST(SwarmChild, DISABLED_ResumingLeecher) {
    const char* text = std::getenv(kChildVariable);
    if (text == nullptr) {
        GTEST_SKIP() << "only run by SwarmThreadedTest.KilledLeecherRestartsFromItsFastResumeRecord";
    }
    std::istringstream args(text);
    std::string torrentPath, saveFolder, recordPath;
    int port = 0;
    std::getline(args, torrentPath, '\n');
    std::getline(args, saveFolder, '\n');
    std::getline(args, recordPath, '\n');
    args >> port;

    std::ifstream in(torrentPath, std::ios::binary);
    GeneratedTorrent t;
    t.metainfo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    t.torrent = Zelvano::Common::Torrent::Load(std::span<const uint8_t>(t.metainfo));
    SwarmNode leecher(t, saveFolder, At("127.0.0.2"));
    std::mutex saving;
    leecher.OnPieceStored([&](int32_t) {
        std::lock_guard lock(saving);
        const auto record = leecher.Manager().SaveFastResume();
        const auto temp = recordPath + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            record->Encode(out);
        }
        fs::rename(temp, recordPath);
    });
    leecher.Start();
    leecher.AddPeer("127.0.0.1", static_cast<uint16_t>(port));
    // The parent kills us long before this ends.
    leecher.WaitComplete(Seconds(600));
    std::_Exit(3);
}

TEST(SwarmThreadedTest, KilledLeecherRestartsFromItsFastResumeRecord) {
    Rivulo::Testing::TempDir dir("swarm-resume");
    TorrentSpec layout;
    layout.name = "resume";
    layout.files = MixedFiles(int64_t{16} << 20);
    layout.pieceLength = 256 * 1024;
    layout.seed = 77;
    const auto t = Generate(layout, dir / "seed");
    const int32_t pieceCount = t.torrent->Pieces().Count();
    const auto torrentPath = dir / "resume.torrent";
    {
        std::ofstream out(torrentPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(t.metainfo.data()), static_cast<std::streamsize>(t.metainfo.size()));
    }
    const auto recordPath = dir / "resume.fastresume";

    // First life: a paced raw seeder, so that the leecher is still busy when it dies.
    std::shared_ptr<Zelvano::Client::FastResume> record;
    {
        RawSeeder seeder(t, dir / "seed");
        seeder.SetPacing(std::chrono::microseconds(BuildScale::kTsan ? 8000 : 4000));
        const std::string childArgs = torrentPath.string() + "\n" + (dir / "leech").string() + "\n" +
                                      recordPath.string() + "\n" + std::to_string(seeder.Port());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        env.push_back(std::string(kChildVariable) + "=" + childArgs);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=SwarmChild.DISABLED_ResumingLeecher";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

        // Kill it once its record holds a quarter of the pieces.
        const int32_t wanted = pieceCount / 4;
        const auto deadline = std::chrono::steady_clock::now() + BuildScale::Wait(Seconds(120));
        int status = 0;
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            auto latest = ReadRecord(recordPath);
            if (latest && latest->Bitfield().TrueCount() >= wanted) {
                break;
            }
            if (waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!exited) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_FALSE(exited) << "the leecher ended on its own, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status));
        record = ReadRecord(recordPath);
        ASSERT_TRUE(record) << "no fast-resume record was saved";
        ASSERT_GE(record->Bitfield().TrueCount(), wanted);
    }
    ASSERT_LT(record->Bitfield().TrueCount(), pieceCount) << "the leecher finished before it was killed";
    EXPECT_EQ(record->Infohash(), t.torrent->InfoHash());

    // Second life: the same folder and the last record; a new seeder that notes every request.
    RawSeeder seeder(t, dir / "seed");
    SwarmNode leecher(t, dir / "leech", At("127.0.0.3", record));
    leecher.Start();
    leecher.AddPeer(seeder.Host(), seeder.Port());
    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120))))
        << leecher.Describe();
    const auto requested = seeder.RequestedPieces();
    for (int32_t piece = 0; piece < pieceCount; ++piece) {
        if (record->Bitfield().Get(piece)) {
            EXPECT_EQ(requested.count(piece), 0u) << "piece " << piece << " was in the record yet was requested";
        } else {
            EXPECT_EQ(requested.count(piece), 1u) << "piece " << piece << " was missing yet never requested";
        }
    }
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
    ExpectHealthy(leecher, "the restarted leecher");
}

}  // namespace
}  // namespace Rivulo::Swarm
