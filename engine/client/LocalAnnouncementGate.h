#pragma once

// What local peer discovery lets through to the engine loop: at most one announcement per source
// address and info hash per SourceInterval (a client announces once per start; more is a flood),
// and at most MaxPerSecond announcements a second in all. So at most MaxSources sources are
// remembered (those let through within the interval); the one heard from longest ago would make
// room. Thread-safe; the clock is the engine's.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/metainfo/InfoHash.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {

class LocalAnnouncementGate {
public:
    static constexpr std::chrono::seconds SourceInterval{5};
    static constexpr size_t MaxPerSecond = 500;
    static constexpr size_t MaxSources = MaxPerSecond * SourceInterval.count();

    explicit LocalAnnouncementGate(Rivulo::Platform::IClock& clock) : clock_(clock) {}

    // True when the announcement may go on to the torrents.
    bool Admit(const std::string& sourceAddress, const InfoHash& infoHash);
    size_t Sources() const;

private:
    using TimePoint = Rivulo::Platform::IClock::TimePoint;

    Rivulo::Platform::IClock& clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, TimePoint> lastAdmitted_;   // by address and hash
    std::deque<std::pair<TimePoint, std::string>> byTime_;       // oldest first
    TimePoint secondStart_{};
    size_t inSecond_ = 0;
};

}  // namespace Zelvano::Client
