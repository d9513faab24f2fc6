#include <gtest/gtest.h>

#include "platform/core/WorkerPool.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "platform/media_player/DownloadingByteStream.h"
#include "platform/media_player/MediaPlayer.h"
#include "platform/media_player/tests/FedStream.h"
#include "platform/media_player/tests/MediaFixtures.h"

namespace Rivulo::Platform::Media::Playback {
namespace {

using namespace Testing;

std::vector<std::uint8_t> Bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    return bytes;
}

// Records the listener's calls, with a wait for the first "waiting".
struct WaitRecorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> calls;
    void operator()(bool waiting) {
        std::lock_guard lock(mutex);
        calls.push_back(waiting);
        changed.notify_all();
    }
    void WaitForWaiting() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !calls.empty() && calls.front(); });
    }
};

TEST(DownloadingByteStreamThreadedTest, AReadPastTheFedEndWaitsUntilFed) {
    auto fed = std::make_shared<FedStream>(Bytes(1000), 400);
    WaitRecorder recorder;
    auto stream = DownloadingByteStream::Create(fed, [&](bool w) { recorder(w); });
    std::uint8_t buffer[600];
    std::uint32_t read = 0;
    ASSERT_EQ(stream->Read(buffer, 300, &read), S_OK);
    EXPECT_EQ(read, 300u);
    EXPECT_EQ(fed->Waits(), 0);
    auto pending = std::async(std::launch::async, [&] {
        std::uint32_t n = 0;
        HRESULT hr = stream->Read(buffer, 600, &n);
        return std::pair{hr, n};
    });
    recorder.WaitForWaiting();
    fed->Feed(1000);
    auto [hr, n] = pending.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(n, 600u);
    EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(300 * 13));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.calls, (std::vector<bool>{true, false}));
}

TEST(DownloadingByteStreamThreadedTest, CloseEndsAWaitingReadWithShutdown) {
    auto fed = std::make_shared<FedStream>(Bytes(1000), 100);
    WaitRecorder recorder;
    auto stream = DownloadingByteStream::Create(fed, [&](bool w) { recorder(w); });
    auto pending = std::async(std::launch::async, [&] {
        std::uint8_t buffer[500];
        std::uint32_t n = 0;
        return stream->Read(buffer, 500, &n);
    });
    recorder.WaitForWaiting();
    ASSERT_EQ(stream->Close(), S_OK);
    EXPECT_EQ(pending.get(), MF_E_SHUTDOWN);
    std::uint64_t length = 0;
    EXPECT_EQ(stream->GetLength(&length), MF_E_SHUTDOWN);
}

// The process's threads apart from the shared worker pool's, which grows and retires threads on its
// own schedule (the fed stream's reads run there); its threads carry the pool's name.
std::set<std::string> Threads() {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != Rivulo::Platform::WorkerPool::kThreadName) {
            ids.insert(task.path().filename().string());
        }
    }
    return ids;
}

// Threads now that were not there before.
std::vector<std::string> Added(const std::set<std::string>& before) {
    std::vector<std::string> added;
    for (const auto& id : Threads()) {
        if (!before.count(id)) {
            added.push_back(id);
        }
    }
    return added;
}

TEST(DownloadingByteStreamThreadedTest, AStarvedStreamShowsBufferingAndUnloadLeavesNoThread) {
    std::string path = MediaFiles::Get().Mp4();
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 10000u);
    // Twice: the first run also starts the process's shared pools, the second must add no thread.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto threadsBefore = Threads();
        auto fed = std::make_shared<FedStream>(bytes, bytes.size() / 2);
        Journal journal;
        RecordingVideoSink sink;
        {
            MediaPlayer player;
            journal.Follow(player);
            player.SetVideoSink(&sink);
            player.SetSource(fed, "video/mp4");
            player.Play();
            ASSERT_TRUE(journal.WaitFor("state Buffering"));
            EXPECT_EQ(player.CurrentState(), MediaPlaybackState::Buffering);
            player.Unload();
            EXPECT_EQ(player.CurrentState(), MediaPlaybackState::None);
        }
        if (run == 1) {
            // A joined thread can stay listed in /proc for a moment after join returns (the kernel
            // finishes its exit after waking the joiner): give the list that moment, no more.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!Added(threadsBefore).empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            EXPECT_TRUE(Added(threadsBefore).empty());
        }
    }
}

TEST(DownloadingByteStreamThreadedTest, ASeekWhileAReadWaitsReturnsAtOnceAndPlaysOnceFed) {
    std::string path = MediaFiles::Get().Make("faststart.mp4", "-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart");
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto fed = std::make_shared<FedStream>(bytes, bytes.size() / 3);
    Journal journal;
    RecordingVideoSink sink(&journal);
    MediaPlayer player;
    journal.Follow(player);
    player.SetVideoSink(&sink);
    player.SetSource(fed, "video/mp4");
    player.Play();
    // The index is at the front: the media opens and plays until the bytes run out.
    ASSERT_TRUE(journal.WaitFor("MediaOpened"));
    ASSERT_TRUE(journal.WaitFor("state Buffering"));
    // The demuxer is waiting inside a read: the seek must not wait with it.
    player.SetPosition(std::chrono::seconds(3));
    fed->Feed(bytes.size());
    ASSERT_TRUE(journal.WaitFor("SeekCompleted"));
    // Both streams end: one of them may have met the end of the bytes fed so far before the seek.
    ASSERT_TRUE(journal.WaitFor("MediaEnded"));
    auto entries = journal.Entries();
    auto seek = std::find(entries.begin(), entries.end(), "SeekCompleted");
    auto next = std::find_if(seek, entries.end(), [](const std::string& e) { return e.rfind("frame ", 0) == 0; });
    ASSERT_NE(next, entries.end());
    EXPECT_EQ(*next, "frame 30000000");
}

}  // namespace
}  // namespace Rivulo::Platform::Media::Playback
