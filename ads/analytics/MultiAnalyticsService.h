#pragma once

// Fans every call out to a list of services, in list order, so that one failing back end disturbs
// neither the caller nor the others: each call to a listed service is guarded. A failing
// TrackEvent is reported to every listed service as an exception of the function "TrackEvent";
// every other failure is dropped silently. While disabled (as created) it drops every event.
//
// Threads: the list is replaced under a lock and each call walks a snapshot of it, so a call in
// progress is not disturbed by a new list; IsEnabled is an atomic.

#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ads/analytics/IAnalyticsService.h"
#include "ads/analytics/SourceLocation.h"

namespace Orvel::Analytics {

struct MultiAnalyticsServiceData {
    std::vector<std::shared_ptr<IAnalyticsService>> ServiceList;  // in dispatch order
};

class MultiAnalyticsService final : public IAnalyticsService {
public:
    std::optional<MultiAnalyticsServiceData> Data() const;
    void SetData(std::optional<MultiAnalyticsServiceData> data);

    bool IsEnabled() const override { return isEnabled_.load(); }
    // Also sets every listed service's IsEnabled.
    void SetIsEnabled(bool value) override;

    // Data = initData when it holds a MultiAnalyticsServiceData; the level is not used.
    void Init(EventLevel level, const std::any& initData = {}) override;
    // Without Data nothing; else every listed service's Start, then IsEnabled = true.
    void Start() override;
    void OnMainFrameCreated() override;

    void TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties = nullptr) override;
    void TrackEvent(EventLevel level, const std::string& category, const std::optional<std::string>& action,
                    const std::optional<std::string>& label = std::nullopt) override;

    void TrackException(const std::exception_ptr& exception,
                        const std::optional<std::string>& functionName = std::nullopt,
                        const std::string& sourceFilePath = {}, int32_t sourceLineNumber = 0) override;
    void TrackException(const ExceptionAddress& exAddr) override;

private:
    using List = std::vector<std::shared_ptr<IAnalyticsService>>;

    // The list as it stands now; null without Data.
    std::shared_ptr<const List> Snapshot() const;
    template <typename Action>
    void Process(Action&& action) const;
    // A listed service's TrackEvent failed: the failure goes to every listed service.
    void ReportTrackEventFailure(std::exception_ptr error, SourceLocation where);

    mutable std::mutex mutex_;
    std::shared_ptr<const List> list_;  // null without Data
    std::atomic<bool> isEnabled_{false};
};

}  // namespace Orvel::Analytics
