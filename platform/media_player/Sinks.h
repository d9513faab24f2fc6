#pragma once

// Where decoded media goes. The Qt sinks come with the viewer; tests use recording sinks.
//
// Video: the player asks AcquireFrame for a BGRA buffer of the frame's size, fills it (scaling, then
// the video effects) and hands it back with Present. A sink that is paced gets frames at their
// presentation time; an unpaced sink (tests, benchmarks) gets them as fast as they decode. Each
// stream calls its sink from its own thread, one call at a time.

#include <cstdint>

namespace Rivulo::Platform::Media::Playback {

struct VideoFrameBuffer {
    std::uint8_t* Scanline0 = nullptr;  // top row
    std::int32_t Pitch = 0;             // may be negative
    int Width = 0;
    int Height = 0;
};

class IVideoSink {
public:
    virtual ~IVideoSink() = default;
    virtual bool Paced() const = 0;
    // A buffer for one frame of width × height; false to drop the frame.
    virtual bool AcquireFrame(int width, int height, VideoFrameBuffer* buffer) = 0;
    // time in 100-ns units.
    virtual void Present(const VideoFrameBuffer& buffer, std::int64_t time) = 0;
    // After a seek or a stop: frames presented before are stale.
    virtual void Flush() {}
};

class IAudioSink {
public:
    virtual ~IAudioSink() = default;
    virtual bool Paced() const = 0;
    // Interleaved float samples (volume already applied); may block while the device is full.
    virtual void Write(const float* samples, int frames, int channels, int sampleRate, std::int64_t time) = 0;
    virtual void Flush() {}
};

}  // namespace Rivulo::Platform::Media::Playback
