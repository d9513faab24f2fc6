/*
 * Plays a Matroska movie through the media player controller while it is still being downloaded,
 * and checks the decoded frames against the hashes that the ffmpeg program gives for the same
 * file. Callbacks write what happens into a journal, and the tests wait on its entries instead of
 * sleeping. Pausing the seeder holds back the data, which forces the player into a wait at a known
 * moment. A second playback from the finished file serves to find where the subtitle was drawn,
 * and another test unloads the player in the middle of a waiting read.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "platform/media/ICaptivo.h"
#include "platform/media/ISubtitlesController.h"
#include "platform/media/PropertySet.h"
#include "platform/media_player/MediaExtensionManager.h"
#include "platform/media_player/tests/MediaFixtures.h"
#include "viewer/helper/MediaPlayerController.h"
#include "viewer/tests/support/DownloadingMovie.h"

// The subtitle renderer draws with Cairo, Pango, GObject and fontconfig, whose own locks (recursive ones
// among them) and atomics ThreadSanitizer cannot see, as they are not instrumented: what they do
// inside is left out of its reports.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libfontconfig.so.1\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libpango-1.0.so.0\n"
           "called_from_lib:libpangoft2-1.0.so.0\n"
           "called_from_lib:libpangocairo-1.0.so.0\n"
           "called_from_lib:libcairo.so.2\n";
}

using namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
namespace Media = Rivulo::Platform::Media;
namespace Playback = Rivulo::Platform::Media::Playback;
using Media::Ref;
using Playback::Testing::Journal;

namespace {

constexpr const char* kMatroskaHandler = "Velmora.MatroskaByteStreamHandler";
constexpr int W = 320;
constexpr int H = 240;

// Gives lower-case hex, two digits for each byte, because the result is compared as text with what
// ffmpeg prints.
std::string Md5(const std::uint8_t* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// In framemd5 output the lines starting with # are headers and the others end in the hash, so the
// text after the last space is kept. The hashes come in the order of the frames. If the command
// prints nothing the list is empty, which the caller rules out by checking its size.
std::vector<std::string> FfmpegFrameMd5s(const std::string& path) {
    std::vector<std::string> hashes;
    std::istringstream lines(Playback::Testing::RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -f framemd5 -"));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(' ') + 1));
    }
    return hashes;
}

// Keeps the frame presented for the media time 2.0 s (100-ns units), top row first.
class FrameAtTwoSeconds final : public Playback::IVideoSink {
public:
    bool Paced() const override { return false; }
    // Hands out one buffer that is used again for each frame. Rows are packed with 4 bytes per
    // pixel and no padding, so two kept frames can be compared byte by byte.
    bool AcquireFrame(int width, int height, Playback::VideoFrameBuffer* buffer) override {
        pixels_.resize(static_cast<std::size_t>(width) * height * 4);
        buffer->Scanline0 = pixels_.data();
        buffer->Pitch = width * 4;
        buffer->Width = width;
        buffer->Height = height;
        return true;
    }
    void Present(const Playback::VideoFrameBuffer&, std::int64_t time) override {
        std::lock_guard lock(mutex_);
        // Takes the frame whose 40 ms span (400'000 units) covers 2.0 s. A frame at 19'600'000
        // ends exactly at 20'000'000 and is passed over, while one at 20'000'000 is kept, so with
        // frames 40 ms apart just one matches.
        if (time <= 20'000'000 && time + 400'000 > 20'000'000) frame_ = pixels_;
    }
    std::vector<std::uint8_t> Frame() {
        std::lock_guard lock(mutex_);
        return frame_;
    }

private:
    // Guards frame_, which Present writes and the test reads through Frame().
    std::mutex mutex_;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> frame_;
};

// The controller wants an owner, but these tests need nothing from it. Errors are dropped here, so
// a playback that fails shows up as a journal entry that does not arrive.
class Owner final : public IMediaPlayerControllerOwner {
public:
    void MessageUserInstallVideoCodec(const CodecPrompt&) override {}
    void MessageUserInstallAudioCodec(const CodecPrompt&) override {}
    void OnError(std::exception_ptr) override {}
};

// What one playback left behind: a hash for each decoded frame in the order the hook saw them, the
// picture shown at 2.0 s (empty if none was presented for that time), and the journal's entries.
struct Played {
    std::vector<std::string> hashes;
    std::vector<std::uint8_t> frameAtTwo;
    std::vector<std::string> events;
};

// Plays through the controller with Velmora and Captivo on one set; with `subtitles`, the SRT track
// is chosen through "subtitles_controller" as the media opens.
Played Play(const std::function<void(MediaPlayerController&)>& setSource, bool subtitles,
            const std::function<void(Journal&)>& whilePlaying = {}) {
    Owner owner;
    auto sink = std::make_shared<FrameAtTwoSeconds>();
    MediaPlayerController controller(&owner, [&] { return MediaPlayerController::Sinks{sink, nullptr}; });
    // This one set goes to the byte stream handler and to the subtitle effect, and the handler for
    // MediaOpened looks up its objects in it. With separate sets the parts would not find each
    // other.
    Ref<Media::IPropertySet> set;
    EXPECT_EQ(Media::CreatePropertySet(set.Put()), Media::S_OK);
    auto extensions = std::make_shared<Playback::MediaExtensionManager>();
    extensions->RegisterByteStreamHandler(kMatroskaHandler, ".mkv", "video/x-matroska", set.Get());
    controller.SetExtensionManager(extensions);
    std::mutex mutex;
    Played played;
    // Decoded frames can have padding at the end of each row. Copying with alignment 1 drops it,
    // so the hash covers the same packed bytes that ffmpeg hashes.
    controller.SetDecodedFrameHook([&](const AVFrame& frame) {
        auto format = static_cast<AVPixelFormat>(frame.format);
        int size = av_image_get_buffer_size(format, frame.width, frame.height, 1);
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(size));
        av_image_copy_to_buffer(packed.data(), size, frame.data, frame.linesize, format, frame.width, frame.height, 1);
        std::lock_guard lock(mutex);
        played.hashes.push_back(Md5(packed.data(), packed.size()));
    });
    Journal journal;
    controller.Load();
    // States are written as numbers, so the tests wait for a text such as "state 2".
    controller.CurrentStateChanged.Add([&](IMediaPlayerController& c, const PlayerEventArgs&) {
        journal.Add("state " + std::to_string(static_cast<int>(c.GetCurrentState())));
    });
    controller.MediaEnded.Add([&](IMediaPlayerController&, const PlayerEventArgs&) { journal.Add("MediaEnded"); });
    controller.MediaOpened.Add([&, subtitles](IMediaPlayerController&, const PlayerEventArgs&) {
        if (subtitles) {
            Ref<Media::ICaptivo> captivo;
            Ref<Media::ISubtitlesController> chooser;
            // The steps run from left to right and stop at the first that does not return S_OK;
            // the journal then says "no subtitles", which the test notices by the missing
            // "subtitles chosen".
            bool ok = Media::LookupAs<Media::ICaptivo>(set.Get(), "captivo", captivo.Put()) == Media::S_OK &&
                      captivo->SetSrtSubtitles({}) == Media::S_OK &&
                      Media::LookupAs<Media::ISubtitlesController>(set.Get(), "subtitles_controller", chooser.Put()) ==
                          Media::S_OK &&
                      chooser->SelectStream(0) == Media::S_OK;
            journal.Add(ok ? "subtitles chosen" : "no subtitles");
        }
        journal.Add("MediaOpened");
    });
    controller.AddVideoEffect(MediaPlayerController::kSubtitleEffectClassId, false, set.Get());
    setSource(controller);
    controller.Play();
    // Runs after Play() and before the wait for the end. A test that starts with a paused seeder
    // must let it go on in here, or MediaEnded would not come.
    if (whilePlaying) whilePlaying(journal);
    EXPECT_TRUE(journal.WaitFor("MediaEnded")) << ::testing::PrintToString(journal.Entries());
    // The results are read below without taking the mutex, so no decoding hook may still be
    // running: the unload has to come first.
    controller.Unload();
    played.events = journal.Entries();
    played.frameAtTwo = sink->Frame();
    return played;
}

TEST(StreamingPlaybackThreadedTest, ADownloadingMoviePlaysEveryFrameWithItsSubtitles) {
    const std::string path = DownloadingMovie::MoviePath().string();
    const std::vector<std::string> expected = FfmpegFrameMd5s(path);
    // A fixed count keeps the comparison honest: if ffmpeg failed, an empty list could otherwise
    // match a playback that decoded nothing.
    ASSERT_EQ(expected.size(), 150u);

    DownloadingMovie movie;
    // Paused before the stream is opened, so the first read is sure to find missing data.
    movie.Seeder().SetPaused(true);
    auto stream = movie.Stream();
    Played downloading = Play([&](MediaPlayerController& c) { c.SetSource(stream, "video/x-matroska"); }, true,
                              [&](Journal& journal) {
                                  // Nothing has come yet: the player waits, then the seeder goes on.
                                  EXPECT_TRUE(journal.WaitFor("state 2")) << ::testing::PrintToString(journal.Entries());
                                  EXPECT_GE(movie.Busy().On(), 1);
                                  movie.Seeder().SetPaused(false);
                              });
    EXPECT_NE(std::find(downloading.events.begin(), downloading.events.end(), "subtitles chosen"), downloading.events.end());
    // Comparing whole lists covers number, order and content: a frame dropped, repeated or damaged
    // makes them differ.
    EXPECT_EQ(downloading.hashes, expected);
    // The busy signal must be balanced: each wait that was announced was also ended.
    EXPECT_EQ(movie.Busy().On(), movie.Busy().Off());

    // The same movie from the finished file, without subtitles: the 2.0 s frames differ in the band
    // where the subtitle is drawn, and only there.
    Played plain = Play([&](MediaPlayerController& c) { c.SetSource(path); }, false);
    EXPECT_EQ(plain.hashes, expected);
    ASSERT_EQ(downloading.frameAtTwo.size(), static_cast<std::size_t>(W * H * 4));
    ASSERT_EQ(plain.frameAtTwo.size(), downloading.frameAtTwo.size());
    // The band starts out empty, with top below the picture and bottom above it. If no byte
    // differs, bottom stays -1 and the check after the loop fails.
    int top = H;
    int bottom = -1;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W * 4; ++x) {
            // Byte offset in the packed picture; x counts bytes, not pixels. Row 120 starts at 120
            // * 320 * 4 = 153600.
            std::size_t at = static_cast<std::size_t>(y) * W * 4 + static_cast<std::size_t>(x);
            if (plain.frameAtTwo[at] != downloading.frameAtTwo[at]) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(bottom, 0) << "no subtitle drawn";
    EXPECT_GE(top, H / 2) << "drawn above the lower half";
}

TEST(StreamingPlaybackThreadedTest, UnloadDuringAReadWaitingOnAPausedSeederReturnsAndEndsTheRead) {
    DownloadingMovie movie;
    movie.Seeder().SetPaused(true);
    Owner owner;
    MediaPlayerController controller(&owner);
    auto extensions = std::make_shared<Playback::MediaExtensionManager>();
    Ref<Media::IPropertySet> set;
    Media::CreatePropertySet(set.Put());
    extensions->RegisterByteStreamHandler(kMatroskaHandler, ".mkv", "video/x-matroska", set.Get());
    controller.SetExtensionManager(extensions);
    Journal journal;
    controller.Load();
    controller.CurrentStateChanged.Add([&](IMediaPlayerController& c, const PlayerEventArgs&) {
        journal.Add("state " + std::to_string(static_cast<int>(c.GetCurrentState())));
    });
    controller.SetSource(movie.Stream(), "video/x-matroska");
    controller.Play();
    ASSERT_TRUE(journal.WaitFor("state 2")) << ::testing::PrintToString(journal.Entries());
    // The unload is worth testing just when a read is really waiting, so both the player's state
    // and the busy signal are awaited first.
    ASSERT_TRUE(Rivulo::Testing::Eventually([&] { return movie.Busy().On() >= 1; }));
    // The seeder is still paused here, so the unload has to break off the read; waiting for its
    // data would block forever.
    controller.Unload();
    EXPECT_EQ(controller.GetMediaPlayer(), nullptr);
    // The waiting read has ended: every wait that began has ended.
    EXPECT_TRUE(Rivulo::Testing::Eventually([&] { return movie.Busy().On() == movie.Busy().Off(); }));
}

}  // namespace
