/*
 * Runs the Qt video and audio sinks against real counterparts: a QVideoSink, and a PulseAudio
 * server started for the test alone. In the video test a producer thread fills frames through
 * AcquireFrame and Present while the test thread pumps events and checks the pixels; the two
 * threads share only atomics and the sink itself. The audio test writes from worker threads, stops
 * the server, then writes again. The server must be up and PULSE_SERVER set before the audio sink
 * is made.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QVideoSink>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include "platform/media_player/tests/MediaFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/Waits.h"
#include "viewer/helper/QtSinks.h"

extern char** environ;

using Orvel::UI::Viewer::Helper::QtAudioSink;
using Orvel::UI::Viewer::Helper::QtVideoSink;
using Rivulo::Platform::Media::Playback::VideoFrameBuffer;
using Rivulo::Platform::Media::Playback::Testing::RunCommand;

namespace {

// At namespace scope because Qt's application classes take argc by reference and need it and argv
// valid as long as the application object lives.
int argc = 1;
char name[] = "viewer_helper_tests";
char* argv[] = {name, nullptr};

// The byte every pixel of frame n holds in row y.
std::uint8_t Pattern(int n, int y) { return static_cast<std::uint8_t>(n * 7 + y); }

TEST(QtSinksTest, FramesReachTheVideoSinkIntactFromAFixedPoolAndTheProducerNeverWaits) {
    QGuiApplication app(argc, argv);
    auto* target = new QVideoSink();
    QtVideoSink sink(target, false);
    int intact = 0;
    int corrupt = 0;
    std::set<const void*> buffers;
    // There is no context object, so the lambda runs in the emitting thread; the plain counters
    // and the set rely on that being the test thread.
    QObject::connect(target, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& shown) {
        QVideoFrame frame = shown;
        ASSERT_TRUE(frame.map(QVideoFrame::ReadOnly));
        // startTime is in microseconds, while Present got units of 100 ns: frame 3 goes in as
        // 1'200'000, comes out as 120'000, and 120'000 / 40'000 is 3 again.
        int n = static_cast<int>(frame.startTime() / 40'000);
        bool ok = frame.pixelFormat() == QVideoFrameFormat::Format_BGRA8888 && frame.width() == 64;
        for (int y = 0; ok && y < frame.height(); ++y) {
            const std::uint8_t* row = frame.bits(0) + static_cast<std::ptrdiff_t>(y) * frame.bytesPerLine(0);
            for (int x = 0; x < 64 * 4; ++x) ok = ok && row[x] == Pattern(n, y);
        }
        (ok ? intact : corrupt) += 1;
        // The pixel address stands for the pool buffer behind the frame, and must be read before
        // unmap.
        buffers.insert(frame.bits(0));
        frame.unmap();
    });

    constexpr int kFrames = 300;
    std::atomic<bool> done{false};
    std::atomic<int> presented{0};
    std::thread producer([&] {
        for (int n = 0; n < kFrames; ++n) {
            VideoFrameBuffer buffer;
            // A refused frame is skipped, not retried; the sink counts it in Dropped().
            if (!sink.AcquireFrame(64, 48, &buffer)) continue;
            for (int y = 0; y < 48; ++y) std::memset(buffer.Scanline0 + static_cast<std::ptrdiff_t>(y) * buffer.Pitch, Pattern(n, y), 64 * 4);
            sink.Present(buffer, std::int64_t{n} * 400'000);
            presented.fetch_add(1);
        }
        // Set after the last increment of presented, so once the loop below sees done, the number
        // it waits for is final.
        done = true;
    });
    // The sink's thread (this one) takes the frames while the producer runs.
    while (!done.load() || intact + corrupt < presented.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    producer.join();
    EXPECT_GE(intact, 2);
    EXPECT_EQ(corrupt, 0);
    EXPECT_EQ(intact, presented.load());
    // Each of the 300 frames is either presented or dropped: 120 presented would have to leave 180
    // dropped.
    EXPECT_EQ(presented.load() + sink.Dropped(), kFrames);
    EXPECT_LE(buffers.size(), static_cast<std::size_t>(QtVideoSink::kPoolSize));

    // Detached (the QVideoSink gone): every frame is dropped at once.
    delete target;
    VideoFrameBuffer buffer;
    int before = sink.Dropped();
    EXPECT_FALSE(sink.AcquireFrame(64, 48, &buffer));
    EXPECT_EQ(sink.Dropped(), before + 1);
}

// A private PulseAudio with a null sink, on a socket of its own.
class PrivatePulse {
public:
    PrivatePulse() {
        socket_ = (dir_.Path() / "native").string();
        std::string sinkModule = "module-null-sink sink_name=rivulo_test";
        std::string protocol = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
        // With -n only the two modules given by -L are loaded. Without daemonizing, the server
        // stays a direct child, so pid_ is the process that Stop() signals and reaps; the idle
        // time of -1 keeps it running with no client.
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                         "-L", sinkModule, "-L", protocol};
        std::vector<char*> argvs;
        // The pointers go into the strings of args, which must not change until the spawn.
        for (auto& a : args) argvs.push_back(a.data());
        argvs.push_back(nullptr);
        std::vector<std::string> env = {"HOME=" + dir_.Path().string(), "XDG_RUNTIME_DIR=" + dir_.Path().string(),
                                        "PULSE_RUNTIME_PATH=" + (dir_.Path() / "pulse").string(),
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envs;
        for (auto& e : env) envs.push_back(e.data());
        envs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        started_ = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argvs.data(), envs.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PrivatePulse() { Stop(); }
    // Called by the test and again by the destructor; resetting pid_ makes the second call do
    // nothing. The check for a positive pid matters because kill treats 0 and negative values as
    // groups of processes.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // A successful spawn doesn't mean the server listens yet, so this waits for its socket to
    // appear.
    bool Ready() const {
        return started_ && Rivulo::Testing::Eventually([&] { return std::filesystem::exists(socket_); });
    }
    std::string Pactl(const std::string& what) const { return RunCommand("pactl -s unix:" + socket_ + " " + what + " 2>&1"); }
    std::string Server() const { return "unix:" + socket_; }

private:
    Rivulo::Testing::TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool started_ = false;
};

TEST(QtSinksTest, AudioPlaysIntoTheSoundServerAndGoesOnWithoutIt) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.Ready());
    ::setenv("PULSE_SERVER", pulse.Server().c_str(), 1);
    QCoreApplication app(argc, argv);
    {
        QtAudioSink sink;
        std::vector<float> tone(4800 * 2);
        // i / 2 gives both channels of a frame the same sample: floats 6 and 7 both belong to
        // frame 3.
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.1f * std::sin(static_cast<float>(i / 2) * 0.06f);
        std::thread pull([&] {
            // 4800 frames at 48000 Hz last 0.1 s, or 1'000'000 units of 100 ns, so the three
            // blocks follow each other without a gap.
            for (int block = 0; block < 3; ++block) sink.Write(tone.data(), 4800, 2, 48000, block * 1'000'000);
        });
        // This thread blocks here, so Write has to finish without the main event loop turning.
        pull.join();
        EXPECT_TRUE(sink.IsOpen());
        EXPECT_TRUE(Rivulo::Testing::Eventually([&] { return !pulse.Pactl("list short sink-inputs").empty(); }))
            << pulse.Pactl("list short sink-inputs");

        // The server goes away: writing goes on without a crash.
        pulse.Stop();
        std::thread later([&] {
            for (int block = 0; block < 3; ++block) sink.Write(tone.data(), 4800, 2, 48000, block * 1'000'000);
            sink.Flush();
        });
        later.join();
    }
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
