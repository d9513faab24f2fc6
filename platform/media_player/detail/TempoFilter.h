#pragma once

// Audio at another speed with its pitch kept: libavfilter's atempo over interleaved float PCM.
// atempo takes factors from 0.5 up, so a slower rate is a chain (0.25 = 0.5 × 0.5). At 1.0 the
// filter is not built and samples pass as they are. One pull thread uses it; not thread-safe.

#include <cstdint>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace Rivulo::Platform::Media::Playback::detail {

class TempoFilter {
public:
    TempoFilter() = default;
    ~TempoFilter();
    TempoFilter(const TempoFilter&) = delete;
    TempoFilter& operator=(const TempoFilter&) = delete;

    // The factors of the chain for a rate (each within atempo's range), empty for 1.0.
    static std::vector<double> Chain(double tempo);

    // Rebuilds the graph when the rate, the sample rate or the channel count changed. False when
    // it cannot be built (the samples then pass at the old speed).
    bool Configure(double tempo, int sampleRate, const AVChannelLayout& layout);
    bool Active() const noexcept { return graph_ != nullptr; }
    // Feeds `frames` frames; replaces `out` with what the filter gives back now (possibly nothing).
    bool Process(const float* samples, int frames, std::vector<float>& out);
    // The end of the stream: replaces `out` with what the filter still holds, then starts afresh.
    bool Drain(std::vector<float>& out);
    // Drops what the filter holds (after a seek).
    void Flush();

private:
    void Free();

    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    double tempo_ = 1.0;
    int sampleRate_ = 0;
    int channels_ = 0;
    AVChannelLayout layout_{};
    std::int64_t pts_ = 0;
};

}  // namespace Rivulo::Platform::Media::Playback::detail
