#pragma once

// Test doubles for the analytics library: a service that records the named events the base hands
// it, an event log that keeps its texts, and an App Center client that records its calls.

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ads/analytics/AnalyticsServiceBase.h"
#include "ads/analytics/AppCenterAnalyticsService.h"
#include "ads/analytics/LocalEventLog.h"

namespace Orvel::Analytics::Testing {

struct RecordedEvent {
    EventLevel Level;
    std::string Name;
    std::optional<PropertyMap> Properties;  // null when the event had none
};

// Records every named event (unfiltered), including the ones the base makes of the category form
// and of exceptions. With Throws set, it fails after recording.
class RecordingService : public AnalyticsServiceBase {
public:
    using AnalyticsServiceBase::TrackEvent;

    explicit RecordingService(std::string tag = {}, std::vector<std::string>* journal = nullptr)
        : tag_(std::move(tag)), journal_(journal) {}

    void Start() override {
        Note("Start");
        starts_++;
        if (ThrowsOnStart) {
            throw std::runtime_error("cannot start");
        }
    }
    void OnMainFrameCreated() override {
        Note("OnMainFrameCreated");
        if (ThrowsOnMainFrame) {
            throw std::runtime_error("no frame");
        }
    }
    void TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties = nullptr) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({level, name, properties ? std::optional<PropertyMap>(*properties) : std::nullopt});
        }
        Note("TrackEvent " + name);
        if (Throws) {
            throw std::runtime_error("back end down");
        }
    }

    std::vector<RecordedEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int Starts() const { return starts_; }

    bool Throws = false;
    bool ThrowsOnStart = false;
    bool ThrowsOnMainFrame = false;

private:
    void Note(const std::string& what) {
        if (journal_ != nullptr) {
            journal_->push_back(tag_ + ": " + what);
        }
    }

    std::string tag_;
    std::vector<std::string>* journal_;
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::atomic<int> starts_{0};
};

class RecordingLog : public IEventLog {
public:
    void Log(std::string_view text) override {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
    }
    std::vector<std::string> Texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

class RecordingAppCenter : public IAppCenterClient {
public:
    void SetCountryCode(const std::string& countryCode) override { Calls.push_back("SetCountryCode " + countryCode); }
    void Start(const std::string& appSecret, const std::vector<std::string>& modules) override {
        std::string call = "Start " + appSecret;
        for (const auto& module : modules) {
            call += " " + module;
        }
        Calls.push_back(call);
        if (FailStart) {
            throw std::runtime_error("no network");
        }
    }
    void TrackEvent(const std::string& name, const PropertyMap* properties) override {
        Calls.push_back("TrackEvent " + name);
        Tracked.push_back(properties ? std::optional<PropertyMap>(*properties) : std::nullopt);
    }
    Rivulo::Platform::Task<void> SetEnabledAsync(bool enabled) override {
        Calls.push_back(std::string("SetEnabledAsync ") + (enabled ? "true" : "false"));
        if (FailEnable) {
            return Rivulo::Platform::FromException(std::make_exception_ptr(std::runtime_error("refused")));
        }
        return Rivulo::Platform::CompletedTask();
    }

    std::vector<std::string> Calls;
    std::vector<std::optional<PropertyMap>> Tracked;
    bool FailStart = false;
    bool FailEnable = false;
};

}  // namespace Orvel::Analytics::Testing

// An exception type named like the first key of the exception map.
namespace Probe {
struct Name : std::runtime_error {
    Name() : std::runtime_error("named like a key") {}
};
struct MemberName : std::runtime_error {
    MemberName() : std::runtime_error("named like a key") {}
};
struct DiskFull : std::runtime_error {
    DiskFull() : std::runtime_error("disk full") {}
};
}  // namespace Probe
