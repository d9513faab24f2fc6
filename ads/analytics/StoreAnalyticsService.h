#pragma once

// The Store back end: each accepted event travels as one text (ConvertProperties) to the event
// log, by default the process's LocalEventLog. Exceptions are not reported here.

#include <memory>
#include <string>

#include "ads/analytics/AnalyticsServiceBase.h"
#include "ads/analytics/LocalEventLog.h"

namespace Orvel::Analytics {

class StoreAnalyticsService final : public AnalyticsServiceBase {
public:
    using AnalyticsServiceBase::TrackEvent;

    // A null log means LocalEventLog::GetDefault(), looked up at each event.
    explicit StoreAnalyticsService(std::shared_ptr<IEventLog> log = nullptr);

    // Enables the service.
    void Start() override;
    void TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties = nullptr) override;

    void TrackException(const std::exception_ptr&, const std::optional<std::string>& = std::nullopt,
                        const std::string& = {}, int32_t = 0) override {}
    void TrackException(const ExceptionAddress&) override {}

private:
    const std::shared_ptr<IEventLog> log_;
};

}  // namespace Orvel::Analytics
