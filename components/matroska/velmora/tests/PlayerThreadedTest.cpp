/*
 * Plays Matroska fixture files through MediaPlayer from source to sink and compares what comes out
 * with ffmpeg's or ffprobe's reading of the same file. A test first registers the byte-stream
 * handler, then attaches a journal, a sink and, for video, a decoded-frame hook, and only then
 * sets the source and plays. The hook and the sinks collect results under a mutex, and the test
 * reads them after the journal has shown MediaEnded and Unload has returned. The last two tests
 * feed the bytes through a FedStream, so that reads run out of data during playback.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "components/matroska/reader/tests/support/Fixtures.h"
#include "components/matroska/velmora/tests/support/SourceHarness.h"
#include "platform/media_player/MediaExtensionManager.h"
#include "platform/media_player/tests/FedStream.h"
#include "platform/media_player/tests/MediaFixtures.h"

namespace Velmora {
namespace {

using namespace Rivulo::Platform::Media::Playback;
using Rivulo::Platform::Media::Playback::Testing::Journal;
using Rivulo::Platform::Media::Playback::Testing::RecordingVideoSink;

// A missing folder is recorded as a failure but does not stop the caller, which goes on with the
// empty path.
std::filesystem::path Folder() {
    std::string error;
    auto folder = MatroskaReader::Testing::FixtureFolder(&error);
    EXPECT_FALSE(folder.empty()) << error;
    return folder;
}

// Returns what the command writes to standard output, read until the pipe closes. A pipe that
// cannot be opened gives an empty string, and the exit status is not reported, so callers have to
// judge the text itself.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return out;
}

// The MD5s of ffmpeg's decoded video frames, in order.
std::vector<std::string> FfmpegFrameMd5s(const std::string& path) {
    std::vector<std::string> hashes;
    std::istringstream lines(RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -f framemd5 -"));
    std::string line;
    while (std::getline(lines, line)) {
        // The framemd5 header lines start with '#'; the others describe one frame each.
        if (!line.empty() && line[0] != '#') {
            // The hash is the last comma-separated field, so it follows the last space: "0, 3, 3,
            // 1, 28800, ab12" gives "ab12".
            hashes.push_back(line.substr(line.rfind(' ') + 1));
        }
    }
    return hashes;
}

// Ties the handler's registration to a scope. Tests declare it before the player, so the player is
// destroyed first and the handler stays registered for as long as the player exists.
class Registration {
public:
    Registration() {
        CreatePropertySet(set_.Put());
        MediaExtensionManager::Default().RegisterByteStreamHandler(HandlerClassId, ".mkv", "video/x-matroska", set_.Get());
    }
    ~Registration() { MediaExtensionManager::Default().UnregisterAll(); }

private:
    Ref<IPropertySet> set_;
};

// Decoded frames through the player equal ffmpeg's own decoding of the same file, plane by plane.
TEST(VelmoraPlayerThreadedTest, DecodedVideoEqualsFfmpeg) {
    Registration registration;
    for (const char* file : {"h264_aac.mkv", "mpeg4_mp3.mkv", "div3.mkv"}) {
        SCOPED_TRACE(file);
        std::string path = (Folder() / file).string();
        std::vector<std::string> expected = FfmpegFrameMd5s(path);
        ASSERT_FALSE(expected.empty());
        // Declared ahead of the player, like the hashes, journal and sink, because the hook and
        // the player refer to them and locals are destroyed in reverse order.
        std::mutex mutex;
        std::vector<std::string> hashes;
        Journal journal;
        RecordingVideoSink sink;
        MediaPlayer player;
        journal.Follow(player);
        player.SetVideoSink(&sink);
        player.SetDecodedFrameHook([&](const AVFrame& frame) {
            auto format = static_cast<AVPixelFormat>(frame.format);
            // Alignment 1 packs the rows without padding. A decoded frame's linesize may exceed
            // its visible width, and hashing those extra bytes would never match ffmpeg's hash of
            // the packed picture. A 160x120 yuv420p frame packs to 160 * 120 * 3 / 2 = 28800
            // bytes.
            int size = av_image_get_buffer_size(format, frame.width, frame.height, 1);
            std::vector<std::uint8_t> packed(static_cast<std::size_t>(size));
            av_image_copy_to_buffer(packed.data(), size, frame.data, frame.linesize, format, frame.width,
                                    frame.height, 1);
            std::lock_guard guard(mutex);
            hashes.push_back(Testing::Md5(packed.data(), packed.size()));
        });
        player.SetSource(path);
        player.Play();
        ASSERT_TRUE(journal.WaitFor("MediaEnded")) << ::testing::PrintToString(journal.Entries());
        player.Unload();
        std::lock_guard guard(mutex);
        // Comparing whole vectors also catches a dropped, repeated or reordered frame.
        EXPECT_EQ(hashes, expected);
    }
}

// PCM through the player: the samples the sink gets, back in 16 bits, equal ffmpeg's s16le output.
TEST(VelmoraPlayerThreadedTest, PcmEqualsFfmpeg) {
    Registration registration;
    for (const char* file : {"pcm_s16le.mkv", "pcm_s16be.mkv", "pcm_f32le.mkv"}) {
        SCOPED_TRACE(file);
        std::string path = (Folder() / file).string();
        std::string expected = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f s16le - | md5sum");
        // md5sum prints 32 hex digits followed by the input's name; only the digits are compared.
        expected = expected.substr(0, 32);

        class PcmSink final : public IAudioSink {
        public:
            bool Paced() const override { return false; }
            void Write(const float* samples, int frames, int channels, int, std::int64_t) override {
                std::lock_guard guard(Mutex);
                for (int i = 0; i < frames * channels; ++i) {
                    // Full scale is 32768, so 0.5 becomes 16384 and -1.0 becomes -32768. 1.0 would
                    // become 32768, one more than 16 bits hold, and is clamped to 32767.
                    float scaled = std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f);
                    auto v = static_cast<std::int16_t>(std::lrint(scaled));
                    // Low byte first, as s16le has it: -2 is 0xFFFE and is stored as FE FF.
                    Bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    Bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                }
            }
            std::mutex Mutex;
            std::vector<std::uint8_t> Bytes;
        } sink;
        Journal journal;
        MediaPlayer player;
        journal.Follow(player);
        player.SetAudioSink(&sink);
        player.SetSource(path);
        player.Play();
        ASSERT_TRUE(journal.WaitFor("MediaEnded")) << ::testing::PrintToString(journal.Entries());
        player.Unload();
        std::lock_guard guard(sink.Mutex);
        EXPECT_EQ(Testing::Md5(sink.Bytes.data(), sink.Bytes.size()), expected);
    }
}

// AC3 and AAC (its CodecPrivate as the decoder's configuration) decode through the player to as many
// frames as ffprobe counts: the sink gets one write per decoded frame.
TEST(VelmoraPlayerThreadedTest, CompressedAudioDecodesEveryFrame) {
    Registration registration;
    for (const char* file : {"ac3.mkv", "h264_aac.mkv"}) {
        SCOPED_TRACE(file);
        std::string path = (Folder() / file).string();
        int expected = std::atoi(RunCommand("ffprobe -v error -count_frames -select_streams a:0 -show_entries "
                                            "stream=nb_read_frames -of csv=p=0 '" + path + "'")
                                     .c_str());
        // atoi gives 0 for empty or non-numeric output, so a failed ffprobe run stops the test
        // here instead of setting a count of 0.
        ASSERT_GT(expected, 10);

        class CountingSink final : public IAudioSink {
        public:
            bool Paced() const override { return false; }
            void Write(const float* samples, int frames, int channels, int, std::int64_t) override {
                std::lock_guard guard(Mutex);
                ++Writes;
                // Stays true only while all samples so far are zero; one non-zero sample clears it
                // for good, and later writes are then not scanned.
                Silent = Silent && std::all_of(samples, samples + frames * channels, [](float v) { return v == 0; });
            }
            std::mutex Mutex;
            int Writes = 0;
            bool Silent = true;
        } sink;
        Journal journal;
        MediaPlayer player;
        journal.Follow(player);
        player.SetAudioSink(&sink);
        player.SetSource(path);
        player.Play();
        ASSERT_TRUE(journal.WaitFor("MediaEnded")) << ::testing::PrintToString(journal.Entries());
        player.Unload();
        std::lock_guard guard(sink.Mutex);
        EXPECT_EQ(sink.Writes, expected);
        EXPECT_FALSE(sink.Silent) << "decoded to something audible";
    }
}

// Plays to the end and returns the MD5 of each decoded frame. The source is set through a callback
// so that the sink and hook are in place first; whilePlaying, if given, runs on the calling thread
// between Play and the wait for the end.
std::vector<std::string> PlayVideo(MediaPlayer& player, Journal& journal, const std::function<void()>& source,
                                   const std::function<void()>& whilePlaying = {}) {
    std::mutex mutex;
    std::vector<std::string> hashes;
    RecordingVideoSink sink;
    journal.Follow(player);
    player.SetVideoSink(&sink);
    player.SetDecodedFrameHook([&](const AVFrame& frame) {
        auto format = static_cast<AVPixelFormat>(frame.format);
        int size = av_image_get_buffer_size(format, frame.width, frame.height, 1);
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(size));
        av_image_copy_to_buffer(packed.data(), size, frame.data, frame.linesize, format, frame.width, frame.height, 1);
        std::lock_guard guard(mutex);
        hashes.push_back(Testing::Md5(packed.data(), packed.size()));
    });
    source();
    player.Play();
    if (whilePlaying) {
        whilePlaying();
    }
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. Unload therefore still runs after a timeout, before the locals the hook refers to
    // go away.
    EXPECT_TRUE(journal.WaitFor("MediaEnded")) << ::testing::PrintToString(journal.Entries());
    player.Unload();
    std::lock_guard guard(mutex);
    return hashes;
}

// A file that arrives in steps, the first ones only once the player reports it is waiting, plays the same
// frames.
TEST(VelmoraPlayerThreadedTest, DownloadingFilePlaysTheSameFrames) {
    Registration registration;
    std::string path = (Folder() / "mkvmerge_flags.mkv").string();
    std::vector<std::string> expected = FfmpegFrameMd5s(path);
    auto bytes = Testing::ReadFile(path);
    const std::size_t step = 32 * 1024;  // the test files are small: steps of 32 KiB make several waits
    auto stream = std::make_shared<Rivulo::Platform::Media::Playback::Testing::FedStream>(bytes, 2 * step);
    Journal journal;
    MediaPlayer player;
    auto hashes = PlayVideo(
        player, journal, [&] { player.SetSource(stream, "video/x-matroska"); },
        [&] {
            // Nothing is fed until the player has run out of data, otherwise the file could arrive
            // before any read had to wait.
            EXPECT_TRUE(journal.WaitFor("state Buffering"));
            // Feed takes the total available so far, not an increment. With 200000 bytes the
            // stream starts at 65536, grows to 98304, 131072, 163840 and 196608, and the call
            // after the loop supplies the rest.
            for (std::size_t fed = 3 * step; fed < bytes.size(); fed += step) {
                stream->Feed(fed);
            }
            stream->Feed(bytes.size());
        });
    EXPECT_GT(stream->Waits(), 0);
    EXPECT_EQ(hashes, expected);
}

// Unload while the source's read waits for bytes that never come: it returns, and the read ends.
TEST(VelmoraPlayerThreadedTest, UnloadDuringAWaitingReadReturns) {
    Registration registration;
    auto bytes = Testing::ReadFile((Folder() / "h264_aac.mkv").string());
    // Only the first third is available and Feed is never called, so playback cannot reach the end
    // of the file.
    auto stream = std::make_shared<Rivulo::Platform::Media::Playback::Testing::FedStream>(bytes, bytes.size() / 3);
    Journal journal;
    MediaPlayer player;
    journal.Follow(player);
    RecordingVideoSink sink;
    player.SetVideoSink(&sink);
    player.SetSource(stream, "video/x-matroska");
    player.Play();
    ASSERT_TRUE(journal.WaitFor("state Buffering")) << ::testing::PrintToString(journal.Entries());
    // Returning at all is the main check: an Unload that waited for the missing bytes would hang
    // the test here.
    player.Unload();
    EXPECT_GT(stream->Waits(), 0);
    auto entries = journal.Entries();
    // Stopping early must not be reported as having played to the end.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "MediaEnded"), 0);
}

}  // namespace
}  // namespace Velmora
