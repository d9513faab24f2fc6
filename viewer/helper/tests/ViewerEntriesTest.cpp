#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Executor.h"
#include "tests/support/Waits.h"
#include "viewer/helper/ViewerEntries.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/UiThread.h"

using namespace std::chrono_literals;
using namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using Rivulo::Platform::ManualClock;
using Rivulo::Platform::TaskCompletionSource;
using Rivulo::Platform::ThreadExecutor;
using Rivulo::Testing::Eventually;

namespace {

// A stream the fakes hand out; only its identity matters.
class NullStream final : public Rivulo::Platform::Media::Playback::IRandomAccessStream {
public:
    std::uint64_t Size() const override { return 0; }
    void Seek(std::uint64_t) override {}
    std::uint64_t Position() const override { return 0; }
    Rivulo::Platform::Task<std::vector<std::uint8_t>> ReadAsync(std::uint32_t, Rivulo::Platform::CancellationToken) override {
        return Rivulo::Platform::FromResult(std::vector<std::uint8_t>{});
    }
};

// The names of the entry's notifications, in order (read on the UI thread).
struct Notifications {
    explicit Notifications(ViewerItem& entry) {
        entry.PropertyChanged.Add([this](auto&, const auto& e) {
            std::lock_guard lock(mutex);
            names.push_back(e.PropertyName);
        });
    }
    std::vector<std::string> Names() {
        std::lock_guard lock(mutex);
        return names;
    }
    bool Has(const std::string& name) {
        auto all = Names();
        return std::find(all.begin(), all.end(), name) != all.end();
    }
    std::mutex mutex;
    std::vector<std::string> names;
};

// Moves the clock on in 10 ms steps until the condition holds; gives the time it moved. A retry is
// scheduled by a pool thread at a moment the test cannot see, so the clock is stepped rather than
// jumped: a wait can then only end late, never early.
template <typename C>
std::chrono::milliseconds AdvanceUntil(ManualClock& clock, C condition) {
    std::chrono::milliseconds total{0};
    EXPECT_TRUE(Eventually([&] {
        if (condition()) return true;
        clock.Advance(10ms);
        total += 10ms;
        return false;
    }));
    return total;
}

TEST(ViewerEntries, StreamIsRetriedTwiceHalfASecondApartThenGivenUp) {
    ManualClock clock;
    auto stream = std::make_shared<NullStream>();

    // Fails twice, then succeeds: the stream after two waits of 500 ms.
    auto flaky = std::make_shared<FakeStreamItem>();
    flaky->streams.PushFailure();
    flaky->streams.PushFailure();
    flaky->streams.PushResult(stream);
    auto entry = std::make_unique<VideoItem>(flaky, clock);
    auto got = entry->GetStream();
    EXPECT_EQ(flaky->streams.calls.load(), 1);
    EXPECT_FALSE(got.IsCompleted());
    EXPECT_GE(AdvanceUntil(clock, [&] { return flaky->streams.calls.load() == 2; }), 500ms);
    EXPECT_GE(AdvanceUntil(clock, [&] { return got.IsCompleted(); }), 500ms);
    EXPECT_EQ(got.Get(), stream);
    EXPECT_EQ(flaky->streams.calls.load(), 3);
    entry.reset();

    // Always fails: none after three attempts and two waits.
    auto broken = std::make_shared<FakeStreamItem>();
    broken->streams.PushFailure();
    VideoItem brokenEntry(broken, clock);
    got = brokenEntry.GetStream();
    EXPECT_GE(AdvanceUntil(clock, [&] { return got.IsCompleted(); }), 1000ms);
    EXPECT_EQ(got.Get(), nullptr);
    EXPECT_EQ(broken->streams.calls.load(), 3);

    // Completes with none: none after one attempt, no wait.
    auto empty = std::make_shared<FakeStreamItem>();
    empty->streams.PushResult(nullptr);
    VideoItem emptyEntry(empty, clock);
    got = emptyEntry.GetStream();
    ASSERT_TRUE(got.IsCompleted());
    EXPECT_EQ(got.Get(), nullptr);
    EXPECT_EQ(empty->streams.calls.load(), 1);
}

TEST(ViewerEntries, AnItemThatIsNoStreamGivesNothingAtOnce) {
    ManualClock clock;
    auto plain = std::make_shared<FakeItem>();
    VideoItem entry(plain, clock);
    auto stream = entry.GetStream();
    ASSERT_TRUE(stream.IsCompleted());
    EXPECT_EQ(stream.Get(), nullptr);
    EXPECT_EQ(entry.GetContentType(), "");
    auto source = entry.GetSourceAsync();
    ASSERT_TRUE(source.IsCompleted());
    EXPECT_EQ(source.Get(), "");
    EXPECT_THROW(entry.GetBytesDownloaded(), std::bad_cast);
    auto subtitles = entry.GetExternalSubtitlesAsync();
    ASSERT_TRUE(subtitles.IsCompleted());
    EXPECT_TRUE(subtitles.Get().empty());

    // A stream item passes its answers through.
    auto video = std::make_shared<FakeVideoItem>();
    video->source = "file:///media/movie.mkv";
    VideoItem videoEntry(video, clock);
    EXPECT_EQ(videoEntry.GetContentType(), "video/x-matroska");
    EXPECT_EQ(videoEntry.GetBytesDownloaded(), "5 of 10 MB");
    EXPECT_EQ(videoEntry.GetSourceAsync().Get(), "file:///media/movie.mkv");
    EXPECT_EQ(videoEntry.Item(), video);

    DataItem data(plain);
    DocItem doc(std::make_shared<FakeDocItem>());
    EXPECT_EQ(data.Item(), plain);
    EXPECT_NE(dynamic_cast<Orvel::UI::Controls::ViewerControl::IDocItem*>(doc.Item().get()), nullptr);
}

TEST(ViewerEntries, ExternalSubtitlesAreNeverNone) {
    using Orvel::UI::Controls::ViewerControl::ExternalSubtitle;
    auto video = std::make_shared<FakeVideoItem>();
    video->subtitles.PushResult(std::nullopt);
    VideoItem entry(video);
    EXPECT_TRUE(entry.GetExternalSubtitlesAsync().Get().empty());

    ExternalSubtitle srt(ExternalSubtitle::TypeEnum::Srt, "en", "en", {"/m/Movie.en.srt"});
    video->subtitles.Set([srt] { return Rivulo::Platform::FromResult(std::optional(std::vector<ExternalSubtitle>{srt})); });
    auto with = entry.GetExternalSubtitlesAsync().Get();
    ASSERT_EQ(with.size(), 1u);
    EXPECT_EQ(with[0], srt);

    // The item's failure reaches the caller.
    video->subtitles.Set([] {
        return Rivulo::Platform::FromException<std::optional<std::vector<ExternalSubtitle>>>(
            std::make_exception_ptr(std::runtime_error("no folder")));
    });
    EXPECT_THROW(entry.GetExternalSubtitlesAsync().Get(), std::runtime_error);
}

TEST(ViewerEntries, SettersNotifyOnRealChangesAndItemChangesAreRelayed) {
    auto item = std::make_shared<FakeAudioItem>();
    item->covers.PushResult(QImage());
    ThreadExecutor ui;
    auto entry = OnUi(ui, [&] { return std::make_unique<AudioItem>(item); });
    Notifications seen(*entry);
    OnUi(ui, [&] {
        entry->SetDownloadProgress(0.5);
        entry->SetDownloadProgress(0.5);
        entry->SetDownloadProgressOffset(0.25);
        entry->SetIsCurrentItem(true);
        entry->SetIsFailedToLoad(false);  // no change
        item->Touch("AdditionalInfo");
    });
    EXPECT_EQ(seen.Names(),
              (std::vector<std::string>{"DownloadProgress", "DownloadProgressOffset", "IsCurrentItem", "Item", "AlbumImage"}));
    EXPECT_DOUBLE_EQ(entry->DownloadProgress(), 0.5);

    // A plain entry relays "Item" alone; after the entry is gone the item's notifications reach nobody.
    auto plain = std::make_shared<FakeItem>();
    {
        DataItem data(plain);
        Notifications dataSeen(data);
        plain->Touch();
        EXPECT_EQ(dataSeen.Names(), (std::vector<std::string>{"Item"}));
    }
    plain->Touch();

    // OpenWith reaches the item (its failure would be dropped).
    OnUi(ui, [&] { entry->OpenWith(); });
    EXPECT_EQ(item->openWith.load(), 1);
    OnUi(ui, [&] { entry.reset(); });
}

TEST(ViewerEntries, AlbumImageLoadsOnceOnFirstReadAndAgainAfterClearOrFailure) {
    auto item = std::make_shared<FakeAudioItem>();
    TaskCompletionSource<QImage> cover;
    item->covers.Push([cover] { return cover.GetTask(); });
    ThreadExecutor ui;
    auto entry = OnUi(ui, [&] { return std::make_unique<AudioItem>(item); });
    Notifications seen(*entry);

    // Two reads while the load runs: one load.
    EXPECT_TRUE(OnUi(ui, [&] { return entry->AlbumImage().isNull(); }));
    EXPECT_TRUE(OnUi(ui, [&] { return entry->AlbumImage().isNull(); }));
    EXPECT_EQ(item->covers.calls.load(), 1);
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    cover.TrySetResult(picture);
    ASSERT_TRUE(Eventually([&] { return seen.Has("AlbumImage"); }));
    EXPECT_EQ(OnUi(ui, [&] { return entry->AlbumImage().pixel(0, 0); }), picture.pixel(0, 0));
    EXPECT_EQ(item->covers.calls.load(), 1);
    EXPECT_FALSE(entry->IsFailedToLoad());

    // GetContent is done at once; ClearContent drops the picture, the next read loads again.
    EXPECT_TRUE(OnUi(ui, [&] { return entry->GetContent().IsCompleted(); }));
    OnUi(ui, [&] { entry->ClearContent(); });
    TaskCompletionSource<QImage> failing;
    item->covers.Set([failing] { return failing.GetTask(); });
    EXPECT_TRUE(OnUi(ui, [&] { return entry->AlbumImage().isNull(); }));
    ASSERT_TRUE(Eventually([&] { return item->covers.calls.load() == 2; }));
    failing.TrySetException(std::make_exception_ptr(std::runtime_error("no cover")));
    ASSERT_TRUE(Eventually([&] { return seen.Has("IsFailedToLoad"); }));
    EXPECT_TRUE(entry->IsFailedToLoad());

    // A later read tries again.
    OnUi(ui, [&] { (void)entry->AlbumImage(); });
    EXPECT_EQ(item->covers.calls.load(), 3);
    OnUi(ui, [&] { entry.reset(); });
}

TEST(ViewerEntries, AnEntryGoneBeforeItsCoverArrivesIsNotTouched) {
    auto item = std::make_shared<FakeAudioItem>();
    TaskCompletionSource<QImage> cover;
    item->covers.Push([cover] { return cover.GetTask(); });
    ThreadExecutor ui;
    OnUi(ui, [&] {
        AudioItem entry(item);
        (void)entry.AlbumImage();
    });
    cover.TrySetResult(QImage(2, 2, QImage::Format_ARGB32));
    // The continuation runs on the UI executor; a round trip there lets it finish (ASan watches).
    OnUi(ui, [] {});
    OnUi(ui, [] {});
    EXPECT_EQ(item->covers.calls.load(), 1);
}

TEST(ViewerEntries, BitrateInfoIsAutoExactlyWithoutABitrate) {
    EXPECT_TRUE((BitrateInfo{std::nullopt, "Auto"}).IsAuto());
    EXPECT_FALSE((BitrateInfo{0u, "180p"}).IsAuto());
    EXPECT_FALSE((BitrateInfo{4'000'000u, "1080p"}).IsAuto());
}

}  // namespace
