#pragma once

// The fixture of the web banner tests: an offscreen window, a ManualClock, a recording launcher,
// and controls made over a FakeWebView whose events the test records.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ads/webads/ui/HtmlBannerBase.h"
#include "ads/webads/ui/tests/FakeWebView.h"
#include "lib/utils/ui/UITools.h"
#include "platform/core/Clock.h"
#include "tests/support/QuickTestSupport.h"

namespace Jorn::UI::UWP::Controls::Testing {

class RecordingLauncher final : public Orvel::UI::IUriLauncher {
public:
    Rivulo::Platform::Task<bool> LaunchUriAsync(QUrl uri) override {
        launched.push_back(uri.toString().toStdString());
        co_return true;
    }
    std::vector<std::string> launched;
};

class WebAdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Orvel::UI::Testing::EnsureApplication();
        window = std::make_unique<QQuickWindow>();
        window->resize(400, 300);
        launcher = std::make_shared<RecordingLauncher>();
        Orvel::UI::UITools::SetUriLauncher(launcher);
    }
    void TearDown() override {
        controls.clear();
        window.reset();
        Orvel::UI::UITools::SetUriLauncher(nullptr);
    }

    // A control set up by `configure`, over a new fake view (now `view`), put into the window.
    template <typename T, typename F>
    T& Make(F configure) {
        auto control = std::make_unique<T>();
        configure(*control);
        control->SetClock(clock);
        auto fake = std::make_unique<FakeWebView>();
        view = fake.get();
        control->ApplyTemplate(std::move(fake));
        Listen(*control);
        control->setParentItem(window->contentItem());
        T& ref = *control;
        controls.push_back(std::move(control));
        return ref;
    }
    void Listen(HtmlBanner::HtmlBannerBase& control) {
        control.ErrorOccurred.Add([this](HtmlBanner::HtmlBannerBase&, const HtmlBanner::ErrorOccurredArgs& e) {
            try {
                std::rethrow_exception(e.Exception);
            } catch (const HtmlBanner::BannerException& b) {
                errors.push_back(b.ExceptionReason);
                messages.push_back(b.what());
            } catch (const std::exception& other) {
                errors.push_back(HtmlBanner::Reason::Other);
                messages.push_back(other.what());
            }
        });
        control.BannerLoaded.Add([this](HtmlBanner::HtmlBannerBase&, const HtmlBanner::BannerLoadedArgs&) { ++loaded; });
        control.BannerClicked.Add([this](HtmlBanner::HtmlBannerBase&, const HtmlBanner::BannerClickedArgs& e) {
            clicks.push_back(e.Uri.toString().toStdString());
        });
    }
    // Moves the clock a second at a time, with a timer tick of every control after each.
    void Advance(std::chrono::seconds by) {
        for (auto s = std::chrono::seconds(0); s < by; ++s) {
            clock.Advance(std::chrono::seconds(1));
            for (auto& control : controls) {
                control->TimerTick();
            }
        }
    }
    // Runs what the controls posted (messages, launches).
    static void Finish() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    Rivulo::Platform::ManualClock clock;
    std::unique_ptr<QQuickWindow> window;
    std::shared_ptr<RecordingLauncher> launcher;
    std::vector<std::unique_ptr<HtmlBanner::HtmlBannerBase>> controls;
    FakeWebView* view = nullptr;
    std::vector<HtmlBanner::Reason> errors;
    std::vector<std::string> messages;
    std::vector<std::string> clicks;
    int loaded = 0;
};

}  // namespace Jorn::UI::UWP::Controls::Testing
