#pragma once

// The App Center back end. It is started only when the main frame exists (OnMainFrameCreated);
// events before that are dropped, not queued. It reports usage events only: crashes would reach
// App Center through its own Crashes module, so both exception forms do nothing.
//
// The App Center SDK does not exist on Linux: the client is an interface, and its default,
// UnavailableAppCenterClient, fails every call, so the service stays uninitialised and drops every
// event. Usage events never leave the machine.
//
// Threads: Level, IsEnabled and the initialised flag are atomics; Data is under a mutex.
// SetEnabledAsync runs on without being awaited, and its failures are dropped.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ads/analytics/AnalyticsServiceBase.h"
#include "platform/core/Task.h"

namespace Orvel::Analytics {

struct AppCenterAnalyticsServiceData {
    std::string AppSecret;
    std::optional<std::string> CountryCode;
};

// The calls this app makes of the App Center SDK.
class IAppCenterClient {
public:
    virtual ~IAppCenterClient() = default;
    virtual void SetCountryCode(const std::string& countryCode) = 0;
    // Starts the SDK with the app secret and the named modules ("Analytics", "Crashes").
    virtual void Start(const std::string& appSecret, const std::vector<std::string>& modules) = 0;
    virtual void TrackEvent(const std::string& name, const PropertyMap* properties) = 0;
    virtual Rivulo::Platform::Task<void> SetEnabledAsync(bool enabled) = 0;
};

class AppCenterUnavailableError : public std::runtime_error {
public:
    AppCenterUnavailableError() : std::runtime_error("App Center is not available on this system") {}
};

// Every call fails with AppCenterUnavailableError.
class UnavailableAppCenterClient final : public IAppCenterClient {
public:
    void SetCountryCode(const std::string&) override { throw AppCenterUnavailableError(); }
    void Start(const std::string&, const std::vector<std::string>&) override { throw AppCenterUnavailableError(); }
    void TrackEvent(const std::string&, const PropertyMap*) override { throw AppCenterUnavailableError(); }
    Rivulo::Platform::Task<void> SetEnabledAsync(bool) override { throw AppCenterUnavailableError(); }
};

class AppCenterAnalyticsService final : public AnalyticsServiceBase {
public:
    using AnalyticsServiceBase::TrackEvent;

    // A null client means UnavailableAppCenterClient.
    explicit AppCenterAnalyticsService(std::shared_ptr<IAppCenterClient> client = nullptr);

    std::optional<AppCenterAnalyticsServiceData> Data() const;
    void SetData(std::optional<AppCenterAnalyticsServiceData> data);

    // Also tells the SDK, once App Center has been started.
    void SetIsEnabled(bool value) override;
    // Level = level; Data = initData when it holds an AppCenterAnalyticsServiceData.
    void Init(EventLevel level, const std::any& initData = {}) override;
    // Marks App Center as not started (when there is Data); it does not start the SDK.
    void Start() override;
    // Starts App Center (country code first when there is one); any failure leaves it not started.
    void OnMainFrameCreated() override;
    // When App Center has started, the service is enabled and the level is correct.
    void TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties = nullptr) override;

    void TrackException(const std::exception_ptr&, const std::optional<std::string>& = std::nullopt,
                        const std::string& = {}, int32_t = 0) override {}
    void TrackException(const ExceptionAddress&) override {}

    // App Center has started and the service is enabled.
    bool IsAppCenterReady() const noexcept;

private:
    void SetAnalyticsEnabled(bool isEnabled);

    const std::shared_ptr<IAppCenterClient> client_;
    mutable std::mutex mutex_;
    std::optional<AppCenterAnalyticsServiceData> data_;
    std::atomic<bool> isAppCenterInitialized_{false};
};

}  // namespace Orvel::Analytics
