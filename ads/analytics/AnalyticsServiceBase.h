#pragma once

// The common behaviour of the back-end services: a level filter, an enabled flag, the category
// form turned into a named event, and exceptions turned into the named event "Exception" at level
// Info. Back ends implement Start and the named TrackEvent and override the rest where they differ.
//
// Threads: Level and IsEnabled are atomics; the base keeps no other state.

#include <any>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "ads/analytics/EventLevel.h"
#include "ads/analytics/ExceptionAddress.h"
#include "ads/analytics/IAnalyticsService.h"
#include "ads/analytics/PropertyMap.h"

namespace Orvel::Analytics {

class AnalyticsServiceBase : public IAnalyticsService {
public:
    EventLevel Level() const noexcept { return level_.load(); }
    void SetLevel(EventLevel level) noexcept { level_.store(level); }

    bool IsEnabled() const override { return isEnabled_.load(); }
    void SetIsEnabled(bool value) override { isEnabled_.store(value); }

    // Level = level; initData is not used.
    void Init(EventLevel level, const std::any& initData = {}) override;
    void Start() override = 0;
    void OnMainFrameCreated() override {}

    void TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties = nullptr) override = 0;
    void TrackEvent(EventLevel level, const std::string& category, const std::optional<std::string>& action,
                    const std::optional<std::string>& label = std::nullopt) override;

    // The named event "Exception" (level Info) with, in this order: "Name" (the exception's type
    // name), "MemberName", "FileName" (the file part of the path, "unknown" when there is none),
    // "LineNumber" (decimal) and an entry keyed by the type name whose value is the function name;
    // that last entry is left out when the type name is one of the four keys before it. A null
    // exception reports nothing.
    void TrackException(const std::exception_ptr& exception,
                        const std::optional<std::string>& functionName = std::nullopt,
                        const std::string& sourceFilePath = {}, int32_t sourceLineNumber = 0) override;
    void TrackException(const ExceptionAddress& exAddr) override;

    // Level is not None and Level >= level.
    bool IsLevelCorrect(EventLevel level) const noexcept;

protected:
    AnalyticsServiceBase() = default;

private:
    std::atomic<EventLevel> level_{EventLevel::None};
    std::atomic<bool> isEnabled_{false};
};

// The one-line text of a named event that the debug and Store services write: the name alone when
// properties is null or empty, else name + ":" + " key[value];" for each entry in order
// ("Torrent: Action[AddTorrent]; Label[StartTorrent];"); a null value leaves the brackets empty.
std::string ConvertProperties(const std::string& name, const PropertyMap* properties);

}  // namespace Orvel::Analytics
