#pragma once

// Tonwell's equalizer manager: the switch and the band nodes (frequency, gain in dB, width) that the
// viewer sets and the equalizer effect reads. One per viewer; handed to the effect through its
// property set under "equalizer.manager".
//
// Threads: every member may be called from any thread. Writers take the lock and bump a version;
// the effect's audio thread compares the version once per block (an atomic read) and copies the
// settings only when they changed, so it never waits on the UI for long.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/media/Unknown.h"

namespace Tonwell {

struct NodeEQ {
    double frequency = 0;
    double gain = 0;   // dB
    double width = 0;  // the peak's Q
    bool operator==(const NodeEQ&) const = default;
};

class Manager final : public Rivulo::Platform::Media::IUnknown {
public:
    struct Settings {
        bool on = false;
        std::vector<NodeEQ> nodes;
    };

    bool IsSwitchOn() const;
    void SetIsSwitchOn(bool on);
    // Replaces every node.
    void SetNodes(std::vector<NodeEQ> nodes);
    // The gain of the nodes at this frequency (compared as whole Hz); others stay.
    void SetGain(double frequency, double gain);

    std::vector<NodeEQ> Nodes() const;
    // Bumped by every change.
    std::uint64_t Version() const noexcept { return version_.load(std::memory_order_acquire); }
    Settings Snapshot(std::uint64_t* version) const;

private:
    ~Manager() override = default;
    void Changed();

    mutable std::mutex mutex_;
    Settings settings_;  // under mutex_
    std::atomic<std::uint64_t> version_{1};
};

}  // namespace Tonwell
