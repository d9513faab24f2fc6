/*
 * Turns the manager's nodes into normalized biquad filters and runs them in series over each
 * channel. Refresh rebuilds them from a snapshot when the format or manager is set, or when
 * Process sees a new version. Process relies on what Refresh left behind: state_ holds two values
 * per filter and channel, in the order of filters_, so the two must be replaced together.
 */
#include "viewer/equalizer/Equalizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Tonwell {

namespace {
constexpr double kNoChange = 1e-9;
}  // namespace

void Equalizer::SetFormat(std::uint32_t sampleRate, std::uint32_t channels) {
    rate_ = sampleRate > 0 ? sampleRate : 48000;
    channels_ = channels > 0 ? channels : 1;
    version_ = 0;
    Refresh();
}

void Equalizer::SetManager(Manager* manager) {
    manager_ = manager;
    version_ = 0;
    Refresh();
}

void Equalizer::Reset() { std::fill(state_.begin(), state_.end(), 0.0); }

void Equalizer::Refresh() {
    if (!manager_) {
        on_ = false;
        filters_.clear();
        state_.clear();
        return;
    }
    std::uint64_t version = 0;
    // Settings and version are read under one lock. A change made after this call shows as a
    // different version at the next Process.
    Manager::Settings settings = manager_->Snapshot(&version);
    version_ = version;
    on_ = settings.on;
    std::vector<Filter> filters;
    for (const NodeEQ& node : settings.nodes) {
        // The negated comparisons also skip a NaN gain or frequency; isfinite then catches an
        // infinite gain.
        if (!(std::abs(node.gain) > kNoChange) || !(node.frequency > 0) || node.frequency >= rate_ / 2.0 ||
            !std::isfinite(node.gain)) {
            continue;
        }
        const double q = node.width > 0 ? node.width : 1.0;
        // The response at the centre is a squared: for 6 dB, a is 10^0.15, about 1.41, and its
        // square about 2.0, which is 6 dB. Dividing by a0 below lets Process leave that
        // coefficient out.
        const double a = std::pow(10.0, node.gain / 40.0);
        const double w0 = 2 * std::numbers::pi * node.frequency / rate_;
        const double alpha = std::sin(w0) / (2 * q);
        const double cosw = std::cos(w0);
        const double a0 = 1 + alpha / a;
        filters.push_back({(1 + alpha * a) / a0, (-2 * cosw) / a0, (1 - alpha * a) / a0, (-2 * cosw) / a0,
                           (1 - alpha / a) / a0, node.frequency});
    }
    // Filters that stay at their frequency keep their history; the rest start quiet.
    std::vector<double> state(filters.size() * channels_ * 2, 0.0);
    for (std::size_t i = 0; i < filters.size(); ++i) {
        for (std::size_t j = 0; j < filters_.size(); ++j) {
            // Matched by frequency, because an index shifts when a neighbouring gain enters or
            // leaves zero.
            if (filters_[j].frequency == filters[i].frequency && (j + 1) * channels_ * 2 <= state_.size()) {
                std::copy_n(state_.begin() + static_cast<std::ptrdiff_t>(j * channels_ * 2), channels_ * 2,
                            state.begin() + static_cast<std::ptrdiff_t>(i * channels_ * 2));
                break;
            }
        }
    }
    filters_ = std::move(filters);
    state_ = std::move(state);
}

void Equalizer::Process(float* samples, std::size_t frames) {
    if (manager_ && manager_->Version() != version_) {
        Refresh();
    }
    if (!on_ || filters_.empty() || samples == nullptr) {
        return;
    }
    const std::size_t channels = channels_;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t f = 0; f < filters_.size(); ++f) {
            const Filter& k = filters_[f];
            // With two channels, filter 1 on channel 1 uses values 6 and 7.
            double* z = &state_[(f * channels + c) * 2];
            double z1 = z[0];
            double z2 = z[1];
            float* p = samples + c;
            for (std::size_t n = 0; n < frames; ++n, p += channels) {
                const double x = *p;
                const double y = k.b0 * x + z1;
                z1 = k.b1 * x - k.a1 * y + z2;
                z2 = k.b2 * x - k.a2 * y;
                *p = static_cast<float>(y);
            }
            // Silence would leave the history subnormal, which is slow to compute with.
            z[0] = std::abs(z1) < 1e-30 ? 0.0 : z1;
            z[1] = std::abs(z2) < 1e-30 ? 0.0 : z2;
        }
    }
}

}  // namespace Tonwell
