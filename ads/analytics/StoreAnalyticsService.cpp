/*
 * Turns each event that passes the enabled and level checks into one text and hands it to the
 * event log.
 */
#include "ads/analytics/StoreAnalyticsService.h"

#include <utility>

namespace Orvel::Analytics {

StoreAnalyticsService::StoreAnalyticsService(std::shared_ptr<IEventLog> log) : log_(std::move(log)) {}

void StoreAnalyticsService::Start() { SetIsEnabled(true); }

void StoreAnalyticsService::TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties) {
    if (!IsEnabled() || !IsLevelCorrect(level)) {
        return;
    }
    // The local shared_ptr keeps the log alive until the call returns.
    std::shared_ptr<IEventLog> log = log_ ? log_ : LocalEventLog::GetDefault();
    log->Log(ConvertProperties(name, properties));
}

}  // namespace Orvel::Analytics
