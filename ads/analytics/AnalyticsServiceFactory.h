#pragma once

// Makes the services with their level and data set directly: it calls neither Init nor Start, so
// every service it returns is disabled until started.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/analytics/AppCenterAnalyticsService.h"
#include "ads/analytics/DebugAnalyticsService.h"
#include "ads/analytics/EventLevel.h"
#include "ads/analytics/MultiAnalyticsService.h"
#include "ads/analytics/StoreAnalyticsService.h"

namespace Orvel::Analytics {

class AnalyticsServiceFactory {
public:
    AnalyticsServiceFactory() = delete;

    static std::shared_ptr<DebugAnalyticsService> CreateDebugAnalyticsService(EventLevel level);
    // A null log means the process's LocalEventLog.
    static std::shared_ptr<StoreAnalyticsService> CreateStoreAnalyticsService(EventLevel level,
                                                                              std::shared_ptr<IEventLog> log = nullptr);
    // A null client means UnavailableAppCenterClient.
    static std::shared_ptr<AppCenterAnalyticsService> CreateAppCenterAnalyticsService(
        EventLevel level, std::string appSecret, std::optional<std::string> countryCode = std::nullopt,
        std::shared_ptr<IAppCenterClient> client = nullptr);
    static std::shared_ptr<MultiAnalyticsService> CreateMultiAnalyticsService(
        std::vector<std::shared_ptr<IAnalyticsService>> serviceList);
};

}  // namespace Orvel::Analytics
