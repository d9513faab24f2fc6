// End to end: an x264 + SRT Matroska file played by the player through the Matroska source, the
// subtitles effect (the track chosen through the source's controller) and a recording sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "components/matroska/velmora/ByteStreamHandler.h"
#include "components/subtitles/MediaTransform.h"
#include "components/subtitles/SrtReader.h"
#include "components/subtitles/Text.h"
#include "components/subtitles/TextSubtitleRenderer.h"
#include "platform/media/ICaptivo.h"
#include "platform/media/ISubtitlesController.h"
#include "platform/media_player/MediaExtensionManager.h"
#include "platform/media_player/tests/MediaFixtures.h"

namespace Captivo {
namespace {

using namespace Rivulo::Platform::Media;
using namespace Rivulo::Platform::Media::Playback;
namespace fs = std::filesystem;

constexpr int W = 320;
constexpr int H = 240;
constexpr std::int64_t kAt = 20'000'000;  // 2.0 s
const std::string kSrt = "1\n00:00:01,000 --> 00:00:03,000\nHello subtitles\n";

// Keeps the frame presented at kAt (top row first); the first Present waits until the test lets it go.
class FrameAtSink final : public IVideoSink {
public:
    bool Paced() const override { return false; }
    bool AcquireFrame(int width, int height, VideoFrameBuffer* buffer) override {
        pixels_.assign(static_cast<std::size_t>(width) * height * 4, 0);
        *buffer = {pixels_.data(), width * 4, width, height};
        return true;
    }
    void Present(const VideoFrameBuffer& buffer, std::int64_t time) override {
        std::unique_lock lock(mutex_);
        if (!first_) {
            first_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        if (time == kAt) {
            frame_.assign(buffer.Scanline0, buffer.Scanline0 + static_cast<std::size_t>(buffer.Height) * buffer.Pitch);
        }
    }
    // Waits for the first frame, runs configure while the pipeline is held, then lets it go on.
    void AtFirstFrame(const std::function<void()>& configure) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return first_; });
        configure();
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::uint8_t> Frame() {
        std::lock_guard lock(mutex_);
        return frame_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool first_ = false;
    bool released_ = false;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> frame_;
};

// Plays the file with the effect; with choose, the SRT track is chosen at the first frame.
std::vector<std::uint8_t> Play(const std::string& path, bool choose) {
    Ref<IPropertySet> set;
    EXPECT_EQ(CreatePropertySet(set.Put()), S_OK);
    MediaExtensionManager::Default().RegisterByteStreamHandler(Velmora::HandlerClassId, ".mkv", "video/x-matroska", set.Get());
    Testing::Journal journal;
    FrameAtSink sink;
    MediaPlayer player;
    journal.Follow(player);
    player.SetVideoSink(&sink);
    player.AddVideoEffect(kSubtitlesEffectClass, false, set.Get());
    player.SetSource(path);
    player.Play();
    sink.AtFirstFrame([&] {
        if (!choose) {
            return;
        }
        // The effect is there once frames flow: embedded subtitles only, then the track.
        Ref<ICaptivo> captivo;
        ASSERT_EQ(LookupAs<ICaptivo>(set.Get(), "captivo", captivo.Put()), S_OK);
        ASSERT_EQ(captivo->SetSrtSubtitles({}), S_OK);
        Ref<ISubtitlesController> controller;
        ASSERT_EQ(LookupAs<ISubtitlesController>(set.Get(), "subtitles_controller", controller.Put()), S_OK);
        std::int32_t count = 0;
        controller->GetStreamsCount(&count);
        ASSERT_EQ(count, 1);
        std::string type;
        controller->GetStreamTypeByID(0, &type);
        EXPECT_EQ(type, "srt");
        ASSERT_EQ(controller->SelectStream(0), S_OK);
    });
    EXPECT_TRUE(journal.WaitFor("MediaEnded")) << ::testing::PrintToString(journal.Entries());
    player.Unload();
    MediaExtensionManager::Default().UnregisterAll();
    return sink.Frame();
}

// The height of the entry as the renderer lays it out on a frame of this size.
float EntryHeight() {
    TextSubtitleRenderer renderer(std::make_shared<SrtReader>(
        DecodeSubtitleText({reinterpret_cast<const std::uint8_t*>(kSrt.data()), kSrt.size()})));
    EXPECT_EQ(renderer.Initialize(W, H), S_OK);
    renderer.UpdateActiveSubtitles(kAt);
    return renderer.ActiveEntries().empty() ? 0.0f : renderer.ActiveEntries().begin()->second.Height;
}

void WritePng(std::vector<std::uint8_t> frame, const fs::path& path) {
    fs::create_directories(path.parent_path());
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(frame.data(), CAIRO_FORMAT_RGB24, W, H, W * 4);
    EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

TEST(PlayerThreadedTest, SrtTrackOfAnX264FileDrawsOnlyInItsBand) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const fs::path dir = fs::temp_directory_path() / ("captivo-player-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "t.srt") << kSrt;
    const std::string make = "cd '" + dir.string() +
                             "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=3 -i t.srt "
                             "-map 0:v -map 1:s -c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p -c:s srt t.mkv";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string path = (dir / "t.mkv").string();

    const auto with = Play(path, true);
    const auto without = Play(path, false);
    fs::remove_all(dir);
    ASSERT_EQ(with.size(), static_cast<std::size_t>(W * H * 4));
    ASSERT_EQ(without.size(), with.size());
    WritePng(with, fs::path(CAPTIVO_ARTEFACTS) / "player-2s.png");

    const float h = EntryHeight();
    ASSERT_GT(h, 5.0f);
    const int top = static_cast<int>(std::floor(H - 20 - h));
    const int bottom = H - 20;  // exclusive
    int first = -1, last = -1;
    for (int y = 0; y < H; ++y) {
        const auto row = static_cast<std::ptrdiff_t>(y) * W * 4;
        if (!std::equal(with.begin() + row, with.begin() + row + W * 4, without.begin() + row)) {
            first = first < 0 ? y : first;
            last = y;
        }
    }
    ASSERT_GE(first, 0) << "no subtitle drawn";
    EXPECT_GE(first, top);
    EXPECT_LT(last, bottom);
    EXPECT_GE(last, bottom - 8);  // the entry sits on the bottom margin
}

}  // namespace
}  // namespace Captivo
