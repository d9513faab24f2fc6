#pragma once

// The player's Qt sinks.
//
// QtVideoSink hands BGRA frames to a QVideoSink (a VideoOutput's): the player fills a frame of a
// fixed pool of mapped QVideoFrames in place and the frame is set on the QVideoSink on that sink's
// own thread. A frame is never written while the sink may still be given it: when the sink's thread
// lags (two frames on their way), or when no QVideoSink is attached (or it was destroyed), frames are
// dropped and the player is never blocked.
//
// QtAudioSink plays float PCM through a QAudioSink on the default output device; the QAudioSink
// lives on a thread of the sink's own (with an event loop, as Qt's audio wants). Write paces the
// player by waiting while the device is full. Without a sound server, or when it goes away, the
// samples are dropped (one log line) and the player goes on.
//
// Threads: the player calls both from its pull threads; SetSink from any thread.

#include <QAudioFormat>
#include <QMutex>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media_player/Sinks.h"

class QAudioSink;
class QIODevice;
class QThread;
class QObject;

namespace Orvel::UI::Viewer::Helper {

class QtVideoSink final : public Rivulo::Platform::Media::Playback::IVideoSink {
public:
    static constexpr int kPoolSize = 4;
    static constexpr int kMaxInFlight = 2;

    explicit QtVideoSink(QVideoSink* sink = nullptr, bool paced = true);
    ~QtVideoSink() override;

    void SetSink(QVideoSink* sink);

    bool Paced() const override { return paced_; }
    bool AcquireFrame(int width, int height, Rivulo::Platform::Media::Playback::VideoFrameBuffer* buffer) override;
    void Present(const Rivulo::Platform::Media::Playback::VideoFrameBuffer& buffer, std::int64_t time) override;

    // Frames dropped so far (no sink, or its thread behind).
    int Dropped() const noexcept { return dropped_.load(); }

private:
    const bool paced_;
    QMutex mutex_;
    QPointer<QVideoSink> sink_;          // under mutex_
    std::vector<QVideoFrame> pool_;      // the pull thread's
    int next_ = 0;
    int mapped_ = -1;
    std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> dropped_{0};
};

class QtAudioSink final : public Rivulo::Platform::Media::Playback::IAudioSink {
public:
    QtAudioSink();
    ~QtAudioSink() override;

    bool Paced() const override { return true; }
    void Write(const float* samples, int frames, int channels, int sampleRate, std::int64_t time) override;
    void Flush() override;

    // True once an output opened (a sound server is there).
    bool IsOpen() const;

private:
    // On the audio thread.
    void Open(int channels, int sampleRate);
    void Close();
    // Runs fn on the audio thread and waits for it.
    void OnAudioThread(const std::function<void()>& fn);

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> context_;  // lives on thread_
    QMutex mutex_;
    std::unique_ptr<QAudioSink> output_;
    QIODevice* device_ = nullptr;
    int channels_ = 0;
    int rate_ = 0;
    bool failed_ = false;
};

}  // namespace Orvel::UI::Viewer::Helper
