/*
 * Forwards each analytics call to every non-null service in a shared list. Process copies the list
 * pointer under the lock and calls the services after the lock is released, so a service may call
 * back into this object, or replace its list, without a deadlock. The tracking calls first test
 * the flag that Start turns on once a list is there. Their try blocks sit inside the lambdas given
 * to Process, so an exception ends one service's turn and not the loop.
 */
#include "ads/analytics/MultiAnalyticsService.h"

#include <utility>

namespace Orvel::Analytics {

std::optional<MultiAnalyticsServiceData> MultiAnalyticsService::Data() const {
    auto list = Snapshot();
    if (!list) {
        return std::nullopt;
    }
    return MultiAnalyticsServiceData{*list};
}

void MultiAnalyticsService::SetData(std::optional<MultiAnalyticsServiceData> data) {
    std::shared_ptr<const List> list;
    if (data) {
        list = std::make_shared<const List>(std::move(data->ServiceList));
    }
    std::lock_guard lock(mutex_);
    // After the swap the local holds the old list. It was declared before the lock guard, so it is
    // destroyed after the unlock, and services that lose their last reference here are not
    // destroyed under the mutex.
    list_.swap(list);
}

std::shared_ptr<const MultiAnalyticsService::List> MultiAnalyticsService::Snapshot() const {
    std::lock_guard lock(mutex_);
    return list_;
}

template <typename Action>
void MultiAnalyticsService::Process(Action&& action) const {
    auto list = Snapshot();
    if (!list) {
        return;
    }
    for (const auto& service : *list) {
        if (service) {
            action(*service);
        }
    }
}

void MultiAnalyticsService::SetIsEnabled(bool value) {
    isEnabled_.store(value);
    Process([&](IAnalyticsService& service) { service.SetIsEnabled(value); });
}

void MultiAnalyticsService::Init(EventLevel, const std::any& initData) {
    // The pointer form of any_cast gives null for another type instead of throwing, so such data
    // leaves the present list in place.
    if (const auto* data = std::any_cast<MultiAnalyticsServiceData>(&initData)) {
        SetData(*data);
    }
}

void MultiAnalyticsService::Start() {
    if (!Snapshot()) {
        return;
    }
    Process([](IAnalyticsService& service) {
        try {
            service.Start();
        } catch (...) {
            // A back end that cannot start is left out of this start.
        }
    });
    // Comes after the loop, so a service whose Start threw is enabled too.
    SetIsEnabled(true);
}

void MultiAnalyticsService::OnMainFrameCreated() {
    Process([](IAnalyticsService& service) {
        try {
            service.OnMainFrameCreated();
        } catch (...) {
        }
    });
}

void MultiAnalyticsService::TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties) {
    if (!IsEnabled()) {
        return;
    }
    Process([&](IAnalyticsService& service) {
        try {
            service.TrackEvent(level, name, properties);
        } catch (...) {
            // This runs in the middle of the dispatch: with two services and the first one
            // failing, both receive the exception before the second receives the event.
            // TrackException swallows its own failures, so a report cannot cause another one.
            ReportTrackEventFailure(std::current_exception(), SourceLocation::current());
        }
    });
}

void MultiAnalyticsService::TrackEvent(EventLevel level, const std::string& category,
                                       const std::optional<std::string>& action,
                                       const std::optional<std::string>& label) {
    if (!IsEnabled()) {
        return;
    }
    Process([&](IAnalyticsService& service) {
        try {
            service.TrackEvent(level, category, action, label);
        } catch (...) {
            ReportTrackEventFailure(std::current_exception(), SourceLocation::current());
        }
    });
}

void MultiAnalyticsService::ReportTrackEventFailure(std::exception_ptr error, SourceLocation where) {
    TrackException(error, "TrackEvent", where.file_name(), static_cast<int32_t>(where.line()));
}

void MultiAnalyticsService::TrackException(const std::exception_ptr& exception,
                                           const std::optional<std::string>& functionName,
                                           const std::string& sourceFilePath, int32_t sourceLineNumber) {
    if (!IsEnabled()) {
        return;
    }
    Process([&](IAnalyticsService& service) {
        try {
            service.TrackException(exception, functionName, sourceFilePath, sourceLineNumber);
        } catch (...) {
        }
    });
}

void MultiAnalyticsService::TrackException(const ExceptionAddress& exAddr) {
    if (!IsEnabled()) {
        return;
    }
    Process([&](IAnalyticsService& service) {
        try {
            service.TrackException(exAddr);
        } catch (...) {
        }
    });
}

}  // namespace Orvel::Analytics
