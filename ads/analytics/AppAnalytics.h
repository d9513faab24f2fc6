#pragma once

// The one place through which the whole app reports usage events and errors: a static facade over
// the current service. It decides nothing: each call reads Current once and forwards to it, or
// does nothing when there is none. It catches nothing either (the multi-service contains failures).
//
// Threads: calls come from any thread. Current is swapped under a lock, and each call keeps the
// service it took alive until it returns, even when Current is replaced meanwhile.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/analytics/AppAnalyticsEvent.h"
#include "ads/analytics/EventLevel.h"
#include "ads/analytics/ExceptionAddress.h"
#include "ads/analytics/IAnalyticsService.h"
#include "ads/analytics/PropertyMap.h"
#include "ads/analytics/SourceLocation.h"

namespace Orvel::Analytics {

class AppAnalytics {
public:
    AppAnalytics() = delete;

    static std::shared_ptr<IAnalyticsService> Current();
    static void SetCurrent(std::shared_ptr<IAnalyticsService> service);

    // False when there is no service; else the service's Start, and true.
    static bool Start();

    static void TrackEvent(EventLevel level, const std::string& category, const std::optional<std::string>& action,
                           const std::optional<std::string>& label = std::nullopt);
    static void TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties = nullptr);
    // Each record becomes its own category-form event, in list order.
    static void TrackEvents(EventLevel level, const std::vector<AppAnalyticsEvent>& events);

    // Reports an exception with the caller's position: the function name given, else the bare name
    // of the calling function ("OnActivated"), its source file and the line of the call.
    static void TrackException(const std::exception_ptr& exception,
                               const std::optional<std::string>& functionName = std::nullopt,
                               SourceLocation where = SourceLocation::current());
    static void TrackException(const std::exception_ptr& exception, const std::optional<std::string>& functionName,
                               const std::string& sourceFilePath, int32_t sourceLineNumber);
    static void TrackException(const ExceptionAddress& exAddr);
};

}  // namespace Orvel::Analytics
