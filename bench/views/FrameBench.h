#pragma once

// What the views' page benches share: the real frame (AppMainFrame over QmlMainFrame, the real
// TorrentsManager on loopback, no DHT, no local peer discovery) in a 1280 × 800 offscreen window
// drawn by the software renderer, in a home folder of its own that goes with the session; and
// the timing of a step until the frame after it.
//
// One session per process, made after the caller wrote what the model should load into
// LocalFolder() (Home() is set up first, by Prepare). UI thread only.

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/ViewModelServices.h"
#include "app/shell/NavigationFrame.h"
#include "app/shell/QmlMainFrame.h"
#include "app/shell/frame/AppMainFrame.h"
#include "bench/support/ModelEngine.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/MainThread.h"

Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_Views_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UniversalBanner_UWPPlugin)
Q_IMPORT_QML_PLUGIN(AppPromotion_UWPPlugin)

namespace RivuloViewsBench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The time from the step's start until the window has drawn a frame after it; with `ready`, the
// first frame drawn once `ready` holds (a page whose content arrives later).
inline double UntilNextFrame(QQuickWindow* window, const std::function<void()>& step,
                             const std::function<bool()>& ready = {}) {
    bool drawn = false;
    bool asked = false;
    const auto connection = QObject::connect(
        window, &QQuickWindow::afterFrameEnd, window, [&] { drawn = drawn || !ready || ready(); }, Qt::DirectConnection);
    const auto start = Clock::now();
    step();
    window->requestUpdate();
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!drawn && Clock::now() < limit) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (ready && !asked && !drawn && ready()) {
            asked = true;  // the content is there: one more frame shows it
            window->requestUpdate();
        }
    }
    if (!drawn) {
        std::fprintf(stderr, "no frame within 60 s\n");
        std::exit(1);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    QObject::disconnect(connection);
    return ms;
}

inline bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

inline QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (root == nullptr || root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = FindItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

inline void Report(const char* what, double ms, double yardstick, double aim) {
    const double ratio = ms / yardstick;
    if (aim > 0) {
        std::printf("%-32s %8.2f ms  ratio %5.2fx  (aim <= %.1fx)%s\n", what, ms, ratio, aim, ratio <= aim ? "" : "  MISSED");
    } else {
        std::printf("%-32s %8.2f ms  ratio %5.2fx\n", what, ms, ratio);
    }
}

// The home folder (RIVULO_HOME) of this process, made before anything reads it; removed by the
// session's end.
inline fs::path Prepare(const char* tag) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path home = fs::temp_directory_path() / (std::string(tag) + "-" + std::to_string(::getpid()));
    fs::create_directories(home / "data");
    ::setenv("RIVULO_HOME", home.c_str(), 1);
    return home;
}

class Session {
public:
    // `configure` adjusts the settings before the frame is made (the download folder is the home's
    // "data").
    Session(const fs::path& home, const std::function<void(Rivulo::Model::SettingsManager&)>& configure)
        : home_(home), app_(argc_, argv_) {
        QQuickStyle::setStyle(QStringLiteral("Universal"));
        RivuloBench::QuietSettings(settings_);
        settings_.SetDownloadFolder(home / "data");
        settings_.SetIsShowWhatsNewNeedV13150(false);
        configure(settings_);
        auto services = std::make_shared<Rivulo::ViewModels::ViewModelServices>();
        services->Settings = &settings_;
        services->Dispatcher = dispatcher_;
        Rivulo::ViewModels::ViewModelServices::SetCurrent(services);
        engine_.addImportPath(QStringLiteral("qrc:/"));
        Rivulo::AppMainFrame::Options options;
        Rivulo::Model::TorrentsManager::Options model;
        model.ListenHost = "127.0.0.1";
        model.Engine.LocalPeerDiscovery = false;
        model.Dht.MakeListener = [](Zelvano::Client::EndPoint e) {
            return std::make_shared<RivuloBench::QuietListener>(std::move(e));
        };
        model.Dht.MakeEngine = [](std::shared_ptr<Zelvano::Client::Listener>) -> std::shared_ptr<Zelvano::IDhtEngine> {
            return std::make_shared<Zelvano::Client::NullDhtEngine>();
        };
        options.Torrents = std::move(model);
        options.Exit = [](int) {};
        frame_ = std::make_unique<Rivulo::AppMainFrame>(std::make_unique<Rivulo::QmlMainFrame>(engine_), std::move(options));
        frame_->Navigate(std::string("launchatstartup:"));
        Window()->resize(1280, 800);
        Window()->show();
    }
    ~Session() {
        frame_.reset();
        Rivulo::ViewModels::ViewModelServices::SetCurrent(nullptr);
        std::error_code error;
        fs::remove_all(home_, error);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Rivulo::AppMainFrame& Frame() { return *frame_; }
    QQuickWindow* Window() { return frame_->Window().Window(); }
    Rivulo::NavigationFrame* Pages() { return frame_->FrameWindow(); }
    QQuickItem* Page() { return Pages()->Content(); }
    Rivulo::Model::SettingsManager& Settings() { return settings_; }

private:
    static inline int argc_ = 1;
    static inline char name_[] = "rivulo_views_bench";
    static inline char* argv_[] = {name_, nullptr};

    fs::path home_;
    // Before the application: the software renderer is chosen before any window exists.
    bool software_ = (QQuickWindow::setGraphicsApi(QSGRendererInterface::Software), true);
    QGuiApplication app_;
    std::shared_ptr<Orvel::UI::QtDispatcher> dispatcher_ = std::make_shared<Orvel::UI::QtDispatcher>();
    Rivulo::Platform::ExecutorScope scope_{*dispatcher_};
    bool mainThread_ = (Rivulo::Platform::SetMainThreadDispatcher(dispatcher_), true);
    Rivulo::Model::SettingsManager settings_;
    QQmlEngine engine_;
    std::unique_ptr<Rivulo::AppMainFrame> frame_;
};

}  // namespace RivuloViewsBench
