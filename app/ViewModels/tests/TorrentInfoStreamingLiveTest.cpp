// The file items' streams over the real model and engine: an incomplete video streams (its reads
// wait for pieces, a stop after a seek releases a waiting read, a read gets its whole count
// through the adapter once the seeder serves), a complete one is read from disk as it is; the
// file is made on disk when missing; and the details of a complete file load.

#include <mutex>

#include "app/Model/StreamableRandomAccessStream.h"
#include "app/ViewModels/Items/FileItemKinds.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "tests/swarm/support/RawPeer.h"

namespace Rivulo::ViewModels::Testing {
namespace {

constexpr int64_t kPiece = 16384;

// The labels of the "Torrent"/"PlayFile" events.
class PlayEvents final : public Orvel::Analytics::IAnalyticsService {
public:
    void Init(Orvel::Analytics::EventLevel, const std::any&) override {}
    void Start() override {}
    void OnMainFrameCreated() override {}
    void TrackEvent(Orvel::Analytics::EventLevel, const std::string&, const Orvel::Analytics::PropertyMap*) override {}
    void TrackEvent(Orvel::Analytics::EventLevel, const std::string& category, const std::optional<std::string>& action,
                    const std::optional<std::string>& label) override {
        if (category == "Torrent" && action == "PlayFile") {
            std::lock_guard lock(mutex_);
            labels_.push_back(label.value_or(""));
        }
    }
    void TrackException(const std::exception_ptr&, const std::optional<std::string>&, const std::string&, int32_t) override {}
    void TrackException(const Orvel::Analytics::ExceptionAddress&) override {}
    bool IsEnabled() const override { return true; }
    void SetIsEnabled(bool) override {}

    std::vector<std::string> Labels() const {
        std::lock_guard lock(mutex_);
        return labels_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> labels_;
};

class TorrentInfoStreamingLiveTest : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        Orvel::Analytics::AppAnalytics::SetCurrent(plays);
    }
    void TearDown() override {
        info.reset();
        if (manager) {
            Finish(manager->SuspendAsync());
        }
        ListTest::TearDown();
    }

    bool RefreshUntil(const std::function<bool()>& condition, int milliseconds = 60000) {
        return PumpUntil(
            [&] {
                info->Update();
                return condition();
            },
            milliseconds);
    }

    template <typename T>
    std::shared_ptr<T> Item(const std::string& path) const {
        for (const auto& item : *info->Files()) {
            if (item->File()->Path() == path) {
                return std::dynamic_pointer_cast<T>(item);
            }
        }
        return nullptr;
    }

    static std::vector<uint8_t> Bytes(const fs::path& file, int64_t from, int64_t count) {
        const std::string text = ModelTest::ReadText(file);
        return std::vector<uint8_t>(text.begin() + from, text.begin() + from + count);
    }

    std::shared_ptr<PlayEvents> plays = std::make_shared<PlayEvents>();
    std::unique_ptr<TorrentInfoViewModel> info;
};

TEST_F(TorrentInfoStreamingLiveTest, AnIncompleteVideoStreamsAndACompleteOneIsReadFromDisk) {
    StartEngine();
    const fs::path seedFolder = home / "swarm";
    const int64_t length = 10 * kPiece + 100;
    auto made = MakeTorrent("film", 121, {{"movie.mkv", length}, {"movie.en.srt", 500}}, true, seedFolder);
    Rivulo::Swarm::RawSeeder seeder(made.generated, seedFolder);
    seeder.SetPacing(std::chrono::milliseconds(10));
    auto data = Add(made, true);
    info = std::make_unique<TorrentInfoViewModel>(nullptr, services);
    info->OnNavigatedTo(QVariant::fromValue(data), false);
    ASSERT_TRUE(RefreshUntil([&] { return info->Files() != nullptr; }));
    auto video = Item<VideoFileItem>("movie.mkv");
    ASSERT_NE(video, nullptr);
    const fs::path disk = video->DiskPath();
    std::error_code ignored;
    fs::remove(disk, ignored);

    // Incomplete: a streaming stream, and the file is made on disk.
    auto stream = Await(video->GetStreamAsync());
    ASSERT_NE(std::dynamic_pointer_cast<Model::StreamableRandomAccessStream>(stream), nullptr);
    EXPECT_TRUE(fs::exists(disk));
    EXPECT_EQ(stream->Size(), static_cast<uint64_t>(length));
    EXPECT_EQ(plays->Labels(), std::vector<std::string>{"Stream"});

    // No peer: a read waits (the item shows it); the seek's StopStreaming releases it.
    stream->Seek(6 * kPiece);
    auto waiting = stream->ReadAsync(1000, {});
    ASSERT_TRUE(PumpUntil([&] { return video->RetrievingContent(); }));
    EXPECT_FALSE(waiting.IsCompleted());
    video->StopStreaming();
    ASSERT_TRUE(Finish(waiting));
    EXPECT_THROW(waiting.Get(), Platform::OperationCanceledException);
    ASSERT_TRUE(PumpUntil([&] { return !video->RetrievingContent(); }));

    // With the seeder, a read across three pieces that come one by one gets its whole count.
    data->AddPeer("127.0.0.1:" + std::to_string(seeder.Port()));
    stream->Seek(kPiece / 2);
    auto read = stream->ReadAsync(static_cast<uint32_t>(3 * kPiece), {});
    ASSERT_TRUE(PumpUntil([&] { return read.IsCompleted(); }, 60000)) << seeder.BlocksServed();
    const fs::path source = seedFolder / made.generated.relativePaths[0];
    EXPECT_EQ(read.Get(), Bytes(source, kPiece / 2, 3 * kPiece));
    video->DisposeStream();
    EXPECT_EQ(video->CurrentStream(), nullptr);
    stream.reset();

    // Complete: the file read as it is, to its end.
    ASSERT_TRUE(RefreshUntil([&] { return video->Completed(); })) << seeder.BlocksServed();
    auto plain = Await(video->GetStreamAsync());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<Model::StreamableRandomAccessStream>(plain), nullptr);
    plain->Seek(10 * kPiece);
    EXPECT_EQ(Await(plain->ReadAsync(500, {})), Bytes(source, 10 * kPiece, 100));
    EXPECT_EQ(plays->Labels(), (std::vector<std::string>{"Stream", "Completed"}));
    EXPECT_EQ(video->GetBytesDownloaded(), Orvel::UI::UITools::FormatBytes(length, false).toStdString());
    EXPECT_EQ(video->GetDownloadProgressRange(0.5), (Rules::DownloadProgressRange{0, 1}));
    EXPECT_FALSE(video->IsStreamable());

    // The details of a present file load once: its date and its type; the subtitle beside it.
    EXPECT_TRUE(video->ShouldLoadInfo());
    (void)video->ItemDate();
    ASSERT_TRUE(PumpUntil([&] { return video->IsInfoLoaded(); }));
    EXPECT_FALSE(video->ItemDate().empty());
    EXPECT_EQ(video->GetContentType(), "video/x-matroska");
    const auto subtitles = Await(video->GetExternalSubtitlesAsync());
    ASSERT_TRUE(subtitles.has_value());
    ASSERT_EQ(subtitles->size(), 1u);
    EXPECT_EQ(subtitles->front().Id, "en");
}

}  // namespace
}  // namespace Rivulo::ViewModels::Testing
