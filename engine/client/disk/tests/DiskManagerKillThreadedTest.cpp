// A process killed (SIGKILL) in the middle of a download: every piece it had reported stored is
// intact in its files. The test runs this executable again as the downloading child; the child is
// recognised by its environment before the tests start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include "engine/client/disk/DiskManager.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/tests/DiskManagerTestSupport.h"
#include "tests/support/TempDir.h"

// Checks that a piece is reported stored only once it is in the files, by killing a downloading
// process and comparing what it left behind. The test starts its own executable with an extra
// environment variable; the initialiser of kIsParent sees it and turns that process into the
// downloader before main runs. The child writes, hashes and flushes pieces and logs each flushed
// one, and the parent polls that log to time the kill. Both processes rebuild the same torrent and
// data from the same constants, so the files can be compared byte by byte.
extern char** environ;

namespace {

using namespace DiskManagerTest;
using Zelvano::Client::PieceWriters::MemoryWriter;
namespace fs = std::filesystem;

constexpr const char* kChildVariable = "RIVULO_DISK_MANAGER_KILL_CHILD";
constexpr int32_t kBlock = 16384;
constexpr int32_t kPiece = 256 * 1024;
constexpr int kStoredBeforeKill = 30;

// 64 MiB (256 pieces); a quarter of it under the sanitizers, still far more than is stored before
// the kill.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSizeShift = 2;
#else
constexpr int kSizeShift = 0;
#endif

// The odd 123 bytes shift the third file off the piece boundary, so one piece spans the second and
// third files, and they leave a last piece of 123 bytes.
std::shared_ptr<FakeTorrent> MakeTorrent(const fs::path& folder) {
    return std::make_shared<FakeTorrent>(
        DiskTest::MakeFiles({(24 << 20) >> kSizeShift, ((8 << 20) >> kSizeShift) + 123, (32 << 20) >> kSizeShift},
                            folder, kPiece),
        kPiece, "killed");
}

std::vector<uint8_t> MakeData(const FakeTorrent& torrent) {
    return DiskTest::Pattern(static_cast<size_t>(torrent.Size()), 77);
}

// The child: downloads with four threads and appends each piece it was told is stored to
// stored.log, until it is killed.
[[noreturn]] void RunChild(const fs::path& folder) {
    auto torrent = MakeTorrent(folder);
    const std::vector<uint8_t> data = MakeData(*torrent);
    MainLoop engine;
    auto cache = std::make_shared<MemoryWriter>(std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(), 8 << 20);
    DiskManager manager(engine, cache);
    const int log = ::open((folder / "stored.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<int32_t> order(static_cast<size_t>(torrent->PieceCount()));
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int32_t>(i);
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (size_t i = next++; i < order.size(); i = next++) {
                const int32_t piece = order[i];
                const int64_t start = int64_t{piece} * kPiece;
                const int64_t end = std::min<int64_t>(start + kPiece, torrent->Size());
                std::vector<std::future<bool>> written;
                for (int64_t offset = start; offset < end; offset += kBlock) {
                    auto done = std::make_shared<std::promise<bool>>();
                    written.push_back(done->get_future());
                    manager.QueueWrite(torrent, offset, std::span<const uint8_t>(data).subspan(static_cast<size_t>(offset)),
                                       static_cast<int32_t>(std::min<int64_t>(kBlock, end - offset)),
                                       [done](bool ok) { done->set_value(ok); });
                }
                // get() stands first so that each future is waited for even after a failure; with
                // ok first, the && would skip the rest.
                bool ok = true;
                for (auto& w : written) {
                    ok = w.get() && ok;
                }
                auto hashed = std::make_shared<std::promise<bool>>();
                const auto expected = Sha1Of(std::span<const uint8_t>(data).subspan(static_cast<size_t>(start),
                                                                                    static_cast<size_t>(end - start)));
                // hashed, expected and piece are copied because after a failed write the loop
                // moves on without waiting for this callback. An empty result compares unequal to
                // expected. The piece is set before the promise is fulfilled, hence before its
                // flush is queued.
                manager.BeginGetHash(torrent, piece, [&, hashed, expected, piece](std::optional<DiskManager::Sha1Value> h) {
                    if (h == expected) {
                        torrent->SetPiece(piece, true);
                    }
                    hashed->set_value(h == expected);
                });
                if (!ok || !hashed->get_future().get()) {
                    continue;
                }
                // A write answered with true may still be only in the cache, so just a successful
                // flush lets the piece into the log.
                auto flushed = std::make_shared<std::promise<bool>>();
                manager.QueueFlush(torrent, piece, [flushed](bool stored) { flushed->set_value(stored); });
                if (flushed->get_future().get()) {
                    const std::string line = std::to_string(piece) + "\n";
                    // One write call per line, on a descriptor opened with O_APPEND, keeps the
                    // threads' lines apart. The kernel holds the bytes once the call returns, so
                    // the kill cannot lose them as it would a buffer inside the process.
                    [[maybe_unused]] ssize_t n = ::write(log, line.data(), line.size());
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Everything is stored: keep going as a download would, rewriting, until the parent kills us.
    for (;;) {
        // Exiting here would make the parent's waitpid report a child that ended by itself, which
        // fails the test.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// Runs before the tests: in the child the process never gets to them.
[[maybe_unused]] const bool kIsParent = [] {
    if (const char* folder = std::getenv(kChildVariable)) {
        RunChild(folder);
    }
    return true;
}();

size_t CountLines(const fs::path& path) {
    std::vector<uint8_t> bytes = DiskTest::ReadWhole(path);
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

TEST(DiskManagerKillThreadedTest, EveryPieceReportedStoredSurvivesAKill) {
    Rivulo::Testing::TempDir dir{"disk-manager-kill"};
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    environment.push_back(std::string(kChildVariable) + "=" + dir.Path().string());
    // Pointers are taken only after the last string is added: growing the vector moves the
    // strings, and short ones may keep their characters inside the object.
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Excludes every test, so even a child that got as far as the test runner would start no
    // further child.
    std::string filter = "--gtest_filter=-*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    const fs::path log = dir.Path() / "stored.log";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    bool exited = false;
    // Ends at 30 lines, at the child's exit or after 120 seconds. On a timeout the child is still
    // killed, and the count check below reports the shortfall.
    while (CountLines(log) < kStoredBeforeKill && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An exited child is already reaped, so its pid must not be signalled; a failed assertion
    // returns before the kill.
    ASSERT_FALSE(exited) << "the child ended by itself, status " << status;
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    auto torrent = MakeTorrent(dir.Path());
    const std::vector<uint8_t> data = MakeData(*torrent);
    std::vector<uint8_t> onDisk;
    for (const FilePtr& file : torrent->AllFiles()) {
        std::vector<uint8_t> bytes = DiskTest::ReadWhole(dir.Path() / file->Path());
        // A file the child had not filled yet may be short; padding it with zeros keeps the later
        // files at their torrent offsets.
        bytes.resize(static_cast<size_t>(file->Length()));
        onDisk.insert(onDisk.end(), bytes.begin(), bytes.end());
    }
    // Whole lines only: the kill may have cut the last one.
    std::vector<uint8_t> bytes = DiskTest::ReadWhole(log);
    std::string text(bytes.begin(), bytes.end());
    // If the log ends in 7, a newline and 20, the 20 goes, as it may be the start of 203. Without
    // any newline, npos + 1 wraps to 0 and the whole text is erased.
    text.erase(text.find_last_of('\n') + 1);
    std::istringstream lines(text);
    std::set<int32_t> stored;
    for (int32_t piece = 0; lines >> piece;) {
        stored.insert(piece);
    }
    EXPECT_GE(stored.size(), static_cast<size_t>(kStoredBeforeKill));
    EXPECT_LT(stored.size(), static_cast<size_t>(torrent->PieceCount())) << "killed after the download, not during";
    for (int32_t piece : stored) {
        const int64_t start = int64_t{piece} * kPiece;
        const int64_t end = std::min<int64_t>(start + kPiece, torrent->Size());
        EXPECT_TRUE(std::equal(onDisk.begin() + start, onDisk.begin() + end, data.begin() + start))
            << "piece " << piece << " was reported stored";
    }
}

}  // namespace
