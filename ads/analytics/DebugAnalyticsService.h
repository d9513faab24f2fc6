#pragma once

// The debug back end: counts each event text in one process-wide history and writes the text to
// the "analytics" log (RIVULO_DEBUG=1 shows it). Exceptions are counted like other events.
//
// Threads: the history is under a mutex.

#include <cstdint>
#include <string>

#include "ads/analytics/AnalyticsServiceBase.h"

namespace Orvel::Analytics {

class DebugAnalyticsService final : public AnalyticsServiceBase {
public:
    using AnalyticsServiceBase::TrackEvent;

    // Enables the service.
    void Start() override;
    // When enabled and the level is correct: the text of the event goes to the history and the log.
    void TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties = nullptr) override;

    // Counts one more occurrence of the text and returns the new count (1 the first time).
    static int32_t AddHistory(const std::string& eventName);
    // How often the text has been counted so far (0 when never).
    static int32_t HistoryCount(const std::string& eventName);
};

}  // namespace Orvel::Analytics
