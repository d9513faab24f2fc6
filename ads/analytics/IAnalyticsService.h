#pragma once

// What the facade forwards to. The services of this library implement it; the app composes them
// once at start-up (a multi-service over the back ends becomes AppAnalytics::Current).
//
// Threads: every member may be called from any thread at once; implementations keep their state in
// atomics or under a lock of their own. Named events carry an optional property map: null means
// "no properties", which is not the same as an empty map for the back ends that pass maps on.

#include <any>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "ads/analytics/EventLevel.h"
#include "ads/analytics/ExceptionAddress.h"
#include "ads/analytics/PropertyMap.h"

namespace Orvel::Analytics {

class IAnalyticsService {
public:
    virtual ~IAnalyticsService() = default;

    // Sets the level and the service's own data (ignored when it is not of the service's type).
    virtual void Init(EventLevel level, const std::any& initData = {}) = 0;
    // Begins reporting: enables the service.
    virtual void Start() = 0;
    // The app's main window content now exists.
    virtual void OnMainFrameCreated() = 0;

    // One named event.
    virtual void TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties = nullptr) = 0;
    // The category form: the named event `category` with {"Action": action} and, when the label is
    // neither null nor empty, {"Label": label}.
    virtual void TrackEvent(EventLevel level, const std::string& category, const std::optional<std::string>& action,
                            const std::optional<std::string>& label = std::nullopt) = 0;

    virtual void TrackException(const std::exception_ptr& exception,
                                const std::optional<std::string>& functionName = std::nullopt,
                                const std::string& sourceFilePath = {}, int32_t sourceLineNumber = 0) = 0;
    virtual void TrackException(const ExceptionAddress& exAddr) = 0;

    virtual bool IsEnabled() const = 0;
    virtual void SetIsEnabled(bool value) = 0;
};

}  // namespace Orvel::Analytics
