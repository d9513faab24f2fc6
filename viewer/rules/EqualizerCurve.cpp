/*
 * Builds the gains and nodes for the equalizer, and times the flush after a change: Request arms
 * it, and OnTick reports it due once a full tick passes without a new request.
 */
#include "viewer/rules/EqualizerCurve.h"

#include <cmath>
#include <limits>

namespace Orvel::UI::Viewer::Rules {

std::vector<double> CurrentGains(PresetEQ preset, const Gains& custom) {
    const auto table = PresetGains(preset);
    const Gains& g = table ? *table : custom;
    return {g.begin(), g.end()};
}

std::array<EqualizerNode, kBandCount> CreateEqualizerNodes(const std::vector<double>* gains) {
    std::array<EqualizerNode, kBandCount> nodes{};
    const auto& bands = EqualizerBands();
    for (std::size_t i = 0; i < kBandCount; ++i) {
        const double g = gains != nullptr && i < gains->size() ? (*gains)[i] : 0.0;
        nodes[i] = {bands[i].Freq, g, kBandWidth};
    }
    return nodes;
}

Gains UpdateCustomGain(std::optional<std::vector<double>>& gains, const std::vector<double>& current,
                       double frequency, double gain) {
    if (!gains) gains = current;
    const auto& bands = EqualizerBands();
    Gains stored{};
    for (std::size_t i = 0; i < kBandCount; ++i) {
        // Below the smallest positive double only a zero difference is left, so 60.5 matches no
        // band.
        if (std::abs(bands[i].Freq - frequency) < std::numeric_limits<double>::denorm_min() && i < gains->size())
            (*gains)[i] = gain;
        stored[i] = i < gains->size() ? (*gains)[i] : 0.0;
    }
    return stored;
}

bool FlushSchedule::Request(bool canSeek) {
    if (!canSeek) return false;
    const bool start = !timerRunning_;
    timerRunning_ = true;
    shouldFlush_ = true;
    isEqChanging_ = true;
    return start;
}

bool FlushSchedule::OnTick() {
    // The first tick after a request only clears the flag. With ticks at 40 and 80 ms, a request
    // at 10 ms is flushed at 80, and another at 50 puts that off to 120.
    if (isEqChanging_) {
        isEqChanging_ = false;
        return false;
    }
    if (!shouldFlush_) return false;
    shouldFlush_ = false;
    return true;
}

}  // namespace Orvel::UI::Viewer::Rules
