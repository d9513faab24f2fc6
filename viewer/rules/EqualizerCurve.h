#pragma once

// The equalizer curve of the viewer: the gains of the current preset, the nodes handed to the
// equalizer, the custom curve a band change writes, and the flush that makes a change heard at
// once (a short seek back once changes have stopped for a tick). Pure values and one small state
// machine; any thread.

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "viewer/rules/EqualizerPresets.h"

namespace Orvel::UI::Viewer::Rules {

// The current preset's gains in band order: the stored custom curve for Custom.
std::vector<double> CurrentGains(PresetEQ preset, const Gains& custom);

struct EqualizerNode {
    double Frequency;
    double Gain;
    double Width;
    bool operator==(const EqualizerNode&) const = default;
};

// One node per band at kBandWidth; a band past the end of `gains` (or without gains) gets 0 dB.
std::array<EqualizerNode, kBandCount> CreateEqualizerNodes(const std::vector<double>* gains);

// One band moved to `gain` dB: the band at exactly `frequency` takes it in `gains`, and the whole
// curve becomes the custom one (a frequency that is none of the bands changes no entry). Gains not
// built yet are first those of `current`, so the custom curve never turns to zeros.
Gains UpdateCustomGain(std::optional<std::vector<double>>& gains, const std::vector<double>& current,
                       double frequency, double gain);

// The seek that flushes the playback after a gain change.
inline constexpr std::chrono::milliseconds kFlushSeekTime{-20};
inline constexpr std::chrono::milliseconds kFlushInterval{40};

class FlushSchedule {
public:
    // A flush is asked for; nothing happens when the player cannot seek. True when the timer must be
    // started now (the first request).
    bool Request(bool canSeek);
    // A tick of the timer: true when the flush seek is due now.
    bool OnTick();
    // The timer was dropped with the player.
    void Dispose() { timerRunning_ = false; }
    bool TimerRunning() const noexcept { return timerRunning_; }

private:
    bool timerRunning_ = false;
    bool shouldFlush_ = true;
    bool isEqChanging_ = true;
};

}  // namespace Orvel::UI::Viewer::Rules
