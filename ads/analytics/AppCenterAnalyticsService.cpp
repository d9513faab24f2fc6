/*
 * Passes named events to an App Center client while three conditions hold: the client has started,
 * the service is enabled and the level fits. OnMainFrameCreated reads the data, starts the client
 * and raises the initialised flag, so the data must be set before that call. Changes of the
 * enabled flag reach the client as a detached task.
 */
#include "ads/analytics/AppCenterAnalyticsService.h"

#include <utility>

namespace Orvel::Analytics {

namespace {

// The client is taken by value: the coroutine then owns a reference and stays valid even if the
// service is destroyed before the task ends.
Rivulo::Platform::Task<void> SetEnabledBody(std::shared_ptr<IAppCenterClient> client, bool enabled) {
    co_await client->SetEnabledAsync(enabled);
}

}  // namespace

AppCenterAnalyticsService::AppCenterAnalyticsService(std::shared_ptr<IAppCenterClient> client)
    : client_(client ? std::move(client) : std::make_shared<UnavailableAppCenterClient>()) {}

std::optional<AppCenterAnalyticsServiceData> AppCenterAnalyticsService::Data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void AppCenterAnalyticsService::SetData(std::optional<AppCenterAnalyticsServiceData> data) {
    std::lock_guard lock(mutex_);
    data_ = std::move(data);
}

void AppCenterAnalyticsService::SetIsEnabled(bool value) {
    // The flag is stored even while the client is not started; OnMainFrameCreated passes the
    // stored value on later.
    AnalyticsServiceBase::SetIsEnabled(value);
    SetAnalyticsEnabled(value);
}

void AppCenterAnalyticsService::Init(EventLevel level, const std::any& initData) {
    SetLevel(level);
    // The pointer form of any_cast gives null for another type instead of throwing, so the earlier
    // data then stays.
    if (const auto* data = std::any_cast<AppCenterAnalyticsServiceData>(&initData)) {
        SetData(*data);
    }
}

void AppCenterAnalyticsService::Start() {
    if (Data()) {
        isAppCenterInitialized_.store(false);
    }
}

void AppCenterAnalyticsService::OnMainFrameCreated() {
    try {
        auto data = Data();
        if (!data) {
            // Missing data takes the same way out as a failing client: the handler below catches
            // both.
            throw std::invalid_argument("App Center has no data");
        }
        if (data->CountryCode && !data->CountryCode->empty()) {
            client_->SetCountryCode(*data->CountryCode);
        }
        client_->Start(data->AppSecret, {"Analytics", "Crashes"});
        // Raised only after Start has returned, and before the next call, which would return early
        // while the flag is false.
        isAppCenterInitialized_.store(true);
        SetAnalyticsEnabled(IsEnabled());
    } catch (...) {
        // App Center stays not started: its events are dropped for the rest of the run.
    }
}

void AppCenterAnalyticsService::TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties) {
    if (isAppCenterInitialized_.load() && IsEnabled() && IsLevelCorrect(level)) {
        client_->TrackEvent(name, properties);
    }
}

bool AppCenterAnalyticsService::IsAppCenterReady() const noexcept {
    return isAppCenterInitialized_.load() && IsEnabled();
}

void AppCenterAnalyticsService::SetAnalyticsEnabled(bool isEnabled) {
    if (!isAppCenterInitialized_.load()) {
        return;
    }
    Rivulo::Platform::FireAndForget(SetEnabledBody(client_, isEnabled), [](std::exception_ptr) {});
}

}  // namespace Orvel::Analytics
