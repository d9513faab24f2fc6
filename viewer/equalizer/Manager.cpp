/*
 * Keeps the switch and nodes under one mutex. Setters bump the version before they release it,
 * even if the value is unchanged, so a Snapshot's settings and version belong together.
 */
#include "viewer/equalizer/Manager.h"

#include <cmath>

namespace Tonwell {

bool Manager::IsSwitchOn() const {
    std::lock_guard lock(mutex_);
    return settings_.on;
}

void Manager::SetIsSwitchOn(bool on) {
    std::lock_guard lock(mutex_);
    settings_.on = on;
    Changed();
}

void Manager::SetNodes(std::vector<NodeEQ> nodes) {
    std::lock_guard lock(mutex_);
    settings_.nodes = std::move(nodes);
    Changed();
}

void Manager::SetGain(double frequency, double gain) {
    std::lock_guard lock(mutex_);
    for (NodeEQ& node : settings_.nodes) {
        // Compared without fractions: 170.9 matches 170, but 171 does not. Every matching node is
        // set.
        if (std::trunc(node.frequency) == std::trunc(frequency)) {
            node.gain = gain;
        }
    }
    Changed();
}

std::vector<NodeEQ> Manager::Nodes() const {
    std::lock_guard lock(mutex_);
    return settings_.nodes;
}

Manager::Settings Manager::Snapshot(std::uint64_t* version) const {
    std::lock_guard lock(mutex_);
    // Relaxed is enough, because writers bump the version under this same mutex.
    if (version != nullptr) *version = version_.load(std::memory_order_relaxed);
    return settings_;
}

void Manager::Changed() { version_.fetch_add(1, std::memory_order_release); }

}  // namespace Tonwell
