/*
 * Turns each accepted event into one line of text, counts that line in a map shared by all
 * instances, then logs it. The properties are part of the key, so the same event name with two
 * different labels gets two separate counts.
 */
#include "ads/analytics/DebugAnalyticsService.h"

#include <limits>
#include <map>
#include <mutex>

#include "platform/core/Log.h"

namespace Orvel::Analytics {

namespace {

const Rivulo::Platform::Logger kLog("analytics");

struct History {
    std::mutex mutex;
    std::map<std::string, int32_t, std::less<>> counts;
};

// Never destroyed: events may come from threads that outlive static destruction.
History& TheHistory() {
    static History* history = new History();
    return *history;
}

}  // namespace

void DebugAnalyticsService::Start() { SetIsEnabled(true); }

void DebugAnalyticsService::TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties) {
    if (!IsEnabled() || !IsLevelCorrect(level)) {
        return;
    }
    std::string text = ConvertProperties(name, properties);
    AddHistory(text);
    kLog.WriteText(text);
}

int32_t DebugAnalyticsService::AddHistory(const std::string& eventName) {
    auto& history = TheHistory();
    std::lock_guard lock(history.mutex);
    // A new text is inserted with count 1, and only a repeat is incremented. The count stops at
    // the int32_t maximum, since signed overflow would be undefined.
    auto [it, inserted] = history.counts.try_emplace(eventName, 1);
    if (!inserted && it->second < std::numeric_limits<int32_t>::max()) {
        ++it->second;
    }
    return it->second;
}

int32_t DebugAnalyticsService::HistoryCount(const std::string& eventName) {
    auto& history = TheHistory();
    std::lock_guard lock(history.mutex);
    // A lookup with find adds no entry, so asking about an unknown text leaves the history
    // unchanged.
    auto it = history.counts.find(eventName);
    return it == history.counts.end() ? 0 : it->second;
}

}  // namespace Orvel::Analytics
