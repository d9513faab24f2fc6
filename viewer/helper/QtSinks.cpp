/*
 * Carries video frames and float samples from the player's threads into Qt objects that live on
 * other threads. For video, AcquireFrame maps a pool frame and lends out its memory, then Present
 * unmaps it and posts it to the sink's event loop; an atomic count of posted frames decides
 * whether the next AcquireFrame may go ahead. For audio, work on the QAudioSink goes through
 * OnAudioThread, which blocks the caller until it has run, while mutex_ guards the state shared
 * between the threads.
 */
#include "viewer/helper/QtSinks.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstring>

#include "platform/core/Log.h"

namespace Orvel::UI::Viewer::Helper {

using Rivulo::Platform::Media::Playback::VideoFrameBuffer;

namespace {
constexpr Rivulo::Platform::Logger kLog("viewer");
}  // namespace

QtVideoSink::QtVideoSink(QVideoSink* sink, bool paced) : paced_(paced), sink_(sink) {}

QtVideoSink::~QtVideoSink() {
    if (mapped_ >= 0) pool_[static_cast<std::size_t>(mapped_)].unmap();
}

void QtVideoSink::SetSink(QVideoSink* sink) {
    QMutexLocker lock(&mutex_);
    sink_ = sink;
}

bool QtVideoSink::AcquireFrame(int width, int height, VideoFrameBuffer* buffer) {
    {
        // The lock is for sink_, which SetSink may change from another thread; the pool belongs to
        // the pull thread and is used without it.
        QMutexLocker lock(&mutex_);
        if (sink_.isNull() || inFlight_->load() >= kMaxInFlight) {
            dropped_.fetch_add(1);
            return false;
        }
    }
    // The frames of the pool share one size, so the first speaks for them all. Clearing the pool
    // takes nothing from the sink: a posted copy of a QVideoFrame keeps the shared data alive.
    if (pool_.empty() || pool_[0].width() != width || pool_[0].height() != height) {
        pool_.clear();
        QVideoFrameFormat format(QSize(width, height), QVideoFrameFormat::Format_BGRA8888);
        for (int i = 0; i < kPoolSize; ++i) pool_.emplace_back(format);
        next_ = 0;
    }
    QVideoFrame& frame = pool_[static_cast<std::size_t>(next_)];
    if (!frame.map(QVideoFrame::WriteOnly)) {
        dropped_.fetch_add(1);
        return false;
    }
    mapped_ = next_;
    buffer->Scanline0 = frame.bits(0);
    buffer->Pitch = frame.bytesPerLine(0);
    buffer->Width = width;
    buffer->Height = height;
    return true;
}

void QtVideoSink::Present(const VideoFrameBuffer&, std::int64_t time) {
    if (mapped_ < 0) return;
    QVideoFrame frame = pool_[static_cast<std::size_t>(mapped_)];
    frame.unmap();
    mapped_ = -1;
    next_ = (next_ + 1) % kPoolSize;
    // setStartTime takes microseconds, hence the division: 400000 becomes 40000, which is 40 ms.
    frame.setStartTime(time / 10);
    QMutexLocker lock(&mutex_);
    QPointer<QVideoSink> sink = sink_;
    if (sink.isNull()) return;
    inFlight_->fetch_add(1);
    // The lambda holds its own reference to the counter, so it can count down even after this
    // object is gone.
    auto inFlight = inFlight_;
    bool posted = QMetaObject::invokeMethod(
        sink.data(),
        [sink, frame, inFlight] {
            if (!sink.isNull()) sink->setVideoFrame(frame);
            inFlight->fetch_sub(1);
        },
        Qt::QueuedConnection);
    if (!posted) inFlight_->fetch_sub(1);
}

QtAudioSink::QtAudioSink() : thread_(std::make_unique<QThread>()), context_(std::make_unique<QObject>()) {
    thread_->setObjectName(QStringLiteral("rivulo-audio"));
    context_->moveToThread(thread_.get());
    thread_->start();
}

QtAudioSink::~QtAudioSink() {
    // The output is closed while the audio thread still runs its event loop; after quit, a
    // blocking call would wait for good.
    OnAudioThread([this] { Close(); });
    thread_->quit();
    thread_->wait();
}

void QtAudioSink::OnAudioThread(const std::function<void()>& fn) {
    // Blocking lets fn capture the caller's locals by reference. The caller must not be on the
    // audio thread, which would wait for itself, nor hold mutex_, which the functions passed here
    // lock.
    QMetaObject::invokeMethod(context_.get(), fn, Qt::BlockingQueuedConnection);
}

bool QtAudioSink::IsOpen() const {
    auto* self = const_cast<QtAudioSink*>(this);
    QMutexLocker lock(&self->mutex_);
    return device_ != nullptr;
}

void QtAudioSink::Close() {
    QMutexLocker lock(&mutex_);
    if (output_) output_->stop();
    output_.reset();
    device_ = nullptr;
}

void QtAudioSink::Open(int channels, int sampleRate) {
    // Close comes before the lock because it takes mutex_ itself, and a QMutex is not recursive.
    Close();
    QMutexLocker lock(&mutex_);
    // The format is kept even when opening fails, so Write does not try again for every block of
    // the same format; a changed format does try again.
    channels_ = channels;
    rate_ = sampleRate;
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        if (!failed_) kLog.WriteText("no audio output: the sound is dropped");
        failed_ = true;
        return;
    }
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Float);
    output_ = std::make_unique<QAudioSink>(device, format);
    device_ = output_->start();
    if (device_ == nullptr) {
        if (!failed_) kLog.WriteText("the audio output did not open: the sound is dropped");
        failed_ = true;
        output_.reset();
    }
}

void QtAudioSink::Write(const float* samples, int frames, int channels, int sampleRate, std::int64_t) {
    bool reopen = false;
    {
        QMutexLocker lock(&mutex_);
        reopen = (device_ == nullptr && !failed_) || channels != channels_ || sampleRate != rate_;
    }
    if (reopen) OnAudioThread([&] { Open(channels, sampleRate); });
    const char* data = reinterpret_cast<const char*>(samples);
    qint64 left = static_cast<qint64>(frames) * channels * static_cast<qint64>(sizeof(float));
    // The device takes what fits; the rest waits for room, which the device makes in real time. A
    // device that makes none for two seconds, or that failed (its server gone), gets no more. The
    // QAudioSink is only touched on its own thread, where its state is up to date.
    int stalls = 0;
    while (left > 0) {
        // The value stays -1 when the lambda returns early, which ends the loop below; 0 means the
        // device is full.
        qint64 written = -1;
        OnAudioThread([&] {
            QMutexLocker lock(&mutex_);
            if (device_ == nullptr || !output_ || output_->state() == QAudio::StoppedState ||
                output_->error() != QAudio::NoError) {
                return;
            }
            qint64 room = output_->bytesFree();
            written = room <= 0 ? 0 : device_->write(data, std::min(left, room));
        });
        if (written < 0) break;
        if (written == 0) {
            // 400 waits of 5 ms make the two seconds; the count starts over whenever samples are
            // taken.
            if (++stalls > 400) {
                kLog.WriteText("the audio output stopped taking samples: the sound is dropped");
                break;
            }
            QThread::msleep(5);
            continue;
        }
        stalls = 0;
        data += written;
        left -= written;
    }
}

void QtAudioSink::Flush() {
    OnAudioThread([this] {
        QMutexLocker lock(&mutex_);
        if (!output_) return;
        // reset discards the buffered sound and stops the output, so it has to be started again,
        // which gives a new device to write to.
        output_->reset();
        device_ = output_->start();
    });
}

}  // namespace Orvel::UI::Viewer::Helper
