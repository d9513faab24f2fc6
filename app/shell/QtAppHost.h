#pragma once

// The app object's platform on Qt: the Universal style, the desktop's colour scheme as the
// application's theme, the QML engine with the app's modules,
// the app's translator ("Resources", chosen by the "Language" option), the QML main frame, and
// failures of UI event handlers caught by the application object.

#include <QQmlApplicationEngine>
#include <QTranslator>

#include <memory>

#include "app/shell/AppHost.h"
#include "app/shell/RivuloApplication.h"
#include "platform/appearance/ColorScheme.h"
#include "platform/notify/ToastNotifier.h"
#include "platform/power/SessionEndSignals.h"
#include "platform/power/SleepMonitor.h"

namespace Rivulo {

class QtAppHost : public AppHost {
public:
    explicit QtAppHost(RivuloApplication& application);
    ~QtAppHost() override;

    void HookUnhandledException(FailureHandler handler) override;
    void LoadMarkup() override;
    void SetPrimaryLanguageOverride(const std::string& language) override;
    std::unique_ptr<IMainFrame> CreateMainFrame() override;
    std::shared_ptr<Model::IPicturePicker> CreatePicturePicker() override;
    // The system going to sleep (logind, under the delay inhibitor the app holds: released once
    // the deferral is complete) and the end of the session (SIGTERM, SIGHUP: a 5-second deadline,
    // then the process quits once the deferral is complete).
    void HookSuspending(SuspendingHandler handler) override;
    void HookResuming(std::function<void()> handler) override;
    // The monitor's sleep becomes a suspension whose completed deferral lets the sleep go on.
    static void FollowSleep(Platform::SleepMonitor& monitor, const SuspendingHandler& handler);
    // Toasts as desktop notifications; a click on one with a launch text is a launch.
    void HookToasts(std::function<void(const std::string& launch)> launched) override;
    static constexpr std::chrono::seconds SessionEndDeadline{5};

    QQmlApplicationEngine* Engine() const { return engine_.get(); }

    // The app's texts as ":/i18n/rivulo_<language>.qm": the chosen language (the "Language"
    // option) first, then the user's languages, then English.
    static std::unique_ptr<QTranslator> LoadAppTranslator(const QString& chosen = {});

private:
    RivuloApplication& application_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::unique_ptr<QTranslator> translator_;
    std::unique_ptr<Platform::ColorScheme> colorScheme_;
    std::unique_ptr<Platform::SessionEndSignals> sessionEnd_;
    std::unique_ptr<Platform::SleepMonitor> sleep_;
    std::unique_ptr<Platform::ToastNotifier> toasts_;
    bool ending_ = false;
};

}  // namespace Rivulo
