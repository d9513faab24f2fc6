/*
 * Keeps one process-wide service pointer and passes reports on to it. A report copies the
 * shared_ptr through Current under the mutex and calls the service after the lock is released, so
 * a slow service does not block SetCurrent and a service may itself call the facade.
 */
#include "ads/analytics/AppAnalytics.h"

#include <mutex>
#include <utility>

namespace Orvel::Analytics {

namespace {

struct CurrentState {
    std::mutex mutex;
    std::shared_ptr<IAnalyticsService> service;
};

// Never destroyed: reports may come from threads that outlive static destruction.
CurrentState& State() {
    // Created on first use, which the language makes thread-safe, so a call from another file's
    // static initialiser works too.
    static CurrentState* state = new CurrentState();
    return *state;
}

}  // namespace

std::shared_ptr<IAnalyticsService> AppAnalytics::Current() {
    std::lock_guard lock(State().mutex);
    return State().service;
}

void AppAnalytics::SetCurrent(std::shared_ptr<IAnalyticsService> service) {
    // Declared before the locked block so that it is destroyed after the unlock. A service
    // destructor that called Current while the mutex was held would deadlock, because std::mutex
    // is not recursive.
    std::shared_ptr<IAnalyticsService> previous;
    {
        std::lock_guard lock(State().mutex);
        previous = std::exchange(State().service, std::move(service));
    }
    // The previous service (if this was its last owner) goes outside the lock.
}

bool AppAnalytics::Start() {
    auto service = Current();
    if (!service) {
        return false;
    }
    service->Start();
    return true;
}

void AppAnalytics::TrackEvent(EventLevel level, const std::string& category, const std::optional<std::string>& action,
                              const std::optional<std::string>& label) {
    if (auto service = Current()) {
        service->TrackEvent(level, category, action, label);
    }
}

void AppAnalytics::TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties) {
    if (auto service = Current()) {
        service->TrackEvent(level, name, properties);
    }
}

void AppAnalytics::TrackEvents(EventLevel level, const std::vector<AppAnalyticsEvent>& events) {
    for (const auto& event : events) {
        // Current is read again for each event, so a SetCurrent during the loop sends the rest of
        // the batch to the new service.
        TrackEvent(level, event.Category, event.Action, event.Label);
    }
}

void AppAnalytics::TrackException(const std::exception_ptr& exception, const std::optional<std::string>& functionName,
                                  SourceLocation where) {
    auto service = Current();
    if (!service) {
        return;
    }
    std::optional<std::string> name = functionName;
    // Only a missing name falls back to the calling function; an empty string that was passed in
    // is kept as it is.
    if (!name) {
        std::string caller = BareFunctionName(where.function_name());
        if (!caller.empty()) {  // no capture: null, as when nothing is given
            name = std::move(caller);
        }
    }
    service->TrackException(exception, name, where.file_name(), static_cast<int32_t>(where.line()));
}

void AppAnalytics::TrackException(const std::exception_ptr& exception, const std::optional<std::string>& functionName,
                                  const std::string& sourceFilePath, int32_t sourceLineNumber) {
    if (auto service = Current()) {
        service->TrackException(exception, functionName, sourceFilePath, sourceLineNumber);
    }
}

void AppAnalytics::TrackException(const ExceptionAddress& exAddr) {
    if (auto service = Current()) {
        service->TrackException(exAddr);
    }
}

}  // namespace Orvel::Analytics
