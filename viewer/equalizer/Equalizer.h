#pragma once

// The equalizer's signal path: one peaking filter per node on interleaved float PCM, per channel,
// computed in double. A node whose gain is within 1e-9 dB of 0 is no filter at all (the presets'
// "no change" entries), nor is one at or above half the sample rate; with the switch off or no
// filter left the samples pass untouched, bit for bit.
//
// Threads: one audio thread calls Process; the manager may change meanwhile (see Manager.h). A
// change of gains keeps each filter's state, so a slider moved mid-stream does not click.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/Unknown.h"
#include "viewer/equalizer/Manager.h"

namespace Tonwell {

class Equalizer {
public:
    Equalizer() = default;
    Equalizer(std::uint32_t sampleRate, std::uint32_t channels) { SetFormat(sampleRate, channels); }

    void SetFormat(std::uint32_t sampleRate, std::uint32_t channels);
    // Null: no manager, the samples pass untouched.
    void SetManager(Manager* manager);
    // Forgets the filters' history (after a seek).
    void Reset();

    // `frames` frames of `channels` interleaved samples, in place.
    void Process(float* samples, std::size_t frames);

    // The filters in use after the last Process (for tests).
    std::size_t ActiveFilters() const noexcept { return on_ ? filters_.size() : 0; }

private:
    struct Filter {
        double b0, b1, b2, a1, a2;
        double frequency;
    };
    void Refresh();

    std::uint32_t rate_ = 48000;
    std::uint32_t channels_ = 2;
    Rivulo::Platform::Media::Ref<Manager> manager_;
    std::uint64_t version_ = 0;
    bool on_ = false;
    std::vector<Filter> filters_;
    // Two state values per filter per channel (transposed direct form II).
    std::vector<double> state_;
};

}  // namespace Tonwell
