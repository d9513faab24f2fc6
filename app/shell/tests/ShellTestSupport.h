#pragma once

// Shared pieces of the shell's tests: a private app home and runtime folder per test, a recording
// analytics service, and a recording platform under the app object.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QQuickStyle>

#include "ads/analytics/AppAnalytics.h"
#include "app/shell/AppHost.h"
#include "app/shell/BrandLoader.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/ViewModelServices.h"
#include "app/shell/RivuloApplication.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "tests/support/TempDir.h"
#include "tests/support/Waits.h"

namespace Rivulo::Testing {

// The one application of the shell's tests: the app's own, in the Universal style.
inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "app_shell_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        QQuickStyle::setStyle(QStringLiteral("Universal"));
        new RivuloApplication(argc, argv);  // lives for the test program
    }
}

// What the pages' view models reach while a test shows the main frame without an App: the option
// store given (the DHT and port mapping switched off: the main page starts the engine), a torrent
// list of its own on loopback and the Qt loop as their dispatcher, marking this thread as the app
// does (their awaits resume here). The default set comes back when it goes, and the list comes to
// rest first.
class PageServices {
public:
    explicit PageServices(Model::SettingsManager& settings) : torrents_(Off(settings), LoopbackOptions()) {
        auto services = std::make_shared<ViewModels::ViewModelServices>();
        services->Settings = &settings;
        services->Torrents = &torrents_;
        services->Dispatcher = dispatcher_;
        ViewModels::ViewModelServices::SetCurrent(std::move(services));
    }
    // After the frame: what its pages left to a later deletion goes now, then the list rests (on a
    // thread of its own: this one is the pages' UI thread).
    ~PageServices() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ViewModels::ViewModelServices::SetCurrent(nullptr);
        std::thread([this] {
            try {
                torrents_.SuspendAsync().Wait();
            } catch (...) {
            }
        }).join();
        // The start's continuations queued here run while the list still lives.
        QCoreApplication::sendPostedEvents();
    }
    PageServices(const PageServices&) = delete;
    PageServices& operator=(const PageServices&) = delete;

    static Model::TorrentsManager::Options LoopbackOptions() {
        Model::TorrentsManager::Options options;
        options.ListenHost = "127.0.0.1";
        options.Engine.LocalPeerDiscovery = false;
        return options;
    }

private:
    static Model::SettingsManager& Off(Model::SettingsManager& settings) {
        settings.SetIsDhtEnabled(false);
        settings.SetIsEnabledUPNP(false);
        return settings;
    }

    Model::TorrentsManager torrents_;
    std::shared_ptr<Orvel::UI::QtDispatcher> dispatcher_ = std::make_shared<Orvel::UI::QtDispatcher>();
    Platform::ExecutorScope scope_{*dispatcher_};
};

// RIVULO_HOME and XDG_RUNTIME_DIR in a fresh folder, and no analytics service, for one test.
class ShellEnvironment {
public:
    ShellEnvironment() {
        std::filesystem::create_directories(dir_.Path() / "home");
        std::filesystem::create_directories(dir_.Path() / "run");
        std::filesystem::permissions(dir_.Path() / "run", std::filesystem::perms::owner_all);
        Save("RIVULO_HOME", (dir_.Path() / "home").string());
        Save("XDG_RUNTIME_DIR", (dir_.Path() / "run").string());
        Orvel::Analytics::AppAnalytics::SetCurrent(nullptr);
    }
    ~ShellEnvironment() {
        Orvel::Analytics::AppAnalytics::SetCurrent(nullptr);
        BrandLoader::SetPackageFamilyNameForTesting(std::nullopt);
        AppHost::SetHelperFolder(std::nullopt);
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    const std::filesystem::path& Path() const { return dir_.Path(); }

private:
    void Save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    TempDir dir_{"rivulo-shell"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Records what the facade forwards.
class RecordingAnalytics final : public Orvel::Analytics::IAnalyticsService {
public:
    void Init(Orvel::Analytics::EventLevel, const std::any& = {}) override {}
    void Start() override {}
    void OnMainFrameCreated() override { Add("OnMainFrameCreated"); }
    void TrackEvent(Orvel::Analytics::EventLevel, const std::string& name,
                    const Orvel::Analytics::PropertyMap* = nullptr) override {
        Add("TrackEvent " + name);
    }
    void TrackEvent(Orvel::Analytics::EventLevel, const std::string& category,
                    const std::optional<std::string>& action,
                    const std::optional<std::string>& = std::nullopt) override {
        Add("TrackEvent " + category + " " + action.value_or(""));
    }
    void TrackException(const std::exception_ptr& exception,
                        const std::optional<std::string>& functionName = std::nullopt,
                        const std::string& = {}, int32_t = 0) override {
        std::string message;
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        Add("TrackException " + functionName.value_or("") + ": " + message);
    }
    void TrackException(const Orvel::Analytics::ExceptionAddress&) override { Add("TrackException"); }
    bool IsEnabled() const override { return true; }
    void SetIsEnabled(bool) override {}

    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void Add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace Rivulo::Testing
