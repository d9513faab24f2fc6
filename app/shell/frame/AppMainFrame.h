#pragma once

// The app's main frame: the QML window (QmlMainFrame over app/Views/MainFrame.qml, whose pages
// make their own view models) with the frame's view model (which makes the torrent list) and the
// frame's window-level duties:
//
// - once shown, the background work (FrameBackground), each activation renewing the display
//   request and restoring an extended session if needed;
// - on load, the start-up settings batch of four analytics events (theme, background, touch,
//   version);
// - the window turning invisible (hidden or minimised) starts one save of the list, the resume
//   data and the DHT nodes (TorrentsManager::PrepareForSuspending), which a later suspension finds;
// - a close (the window manager's WM_DELETE_WINDOW, or the window's close()) hides the window at
//   once, takes the save that the hide started (or starts one), and ends the process with 0 when
//   it is done, or after CloseSaveLimit at the latest. A Linux close gets no suspension, so the
//   save cannot be left to one.
//
// FrameAppHost is the Qt host that makes this frame. UI thread only.

#include <QObject>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>

#include "app/shell/IMainFrame.h"
#include "app/shell/QmlMainFrame.h"
#include "app/shell/QtAppHost.h"
#include "app/shell/frame/AddPageStandIn.h"
#include "app/shell/frame/FrameBackground.h"
#include "app/shell/frame/MainFrameViewModel.h"
#include "platform/core/Task.h"

namespace Rivulo {

class AppMainFrame final : public IMainFrame {
public:
    static constexpr std::chrono::seconds CloseSaveLimit{10};

    struct Options {
        // The list's options (tests pass their loopback engine); the app's own when empty.
        std::optional<Model::TorrentsManager::Options> Torrents;
        // How the process ends after a close; QCoreApplication::exit by default.
        std::function<void(int)> Exit;
        std::chrono::milliseconds CloseSaveLimit = std::chrono::duration_cast<std::chrono::milliseconds>(
            AppMainFrame::CloseSaveLimit);
        // What the background work needs (tests: their settings and fakes); the app's when empty,
        // and without an app object there is none.
        std::optional<FrameBackground::Needs> Background;
    };

    explicit AppMainFrame(std::unique_ptr<QmlMainFrame> frame);
    AppMainFrame(std::unique_ptr<QmlMainFrame> frame, Options options);
    ~AppMainFrame() override;

    void Navigate(const NavigationParameter& parameter) override { frame_->Navigate(parameter); }
    bool HasContent() const override { return frame_->HasContent(); }
    void Activate() override { frame_->Activate(); }
    NavigationFrame* FrameWindow() const override { return frame_->FrameWindow(); }

    QmlMainFrame& Window() const { return *frame_; }
    MainFrameViewModel& ViewModel() const { return *viewModel_; }
    // The add page's stand-in while the views have none (else null).
    AddPageStandIn* AddPage() const { return addPage_.get(); }
    // How many hide-time saves started (tests).
    int SavesStarted() const { return savesStarted_; }
    bool IsClosing() const { return closing_; }
    // The background work, once the window was shown (null before, or without its needs).
    FrameBackground* Background() const { return background_.get(); }

    // The start-up settings batch: (category, action, label) in order.
    struct SettingsEvent {
        std::string Category, Action, Label;
    };
    static std::vector<SettingsEvent> SettingsEvents(const std::string& themeName, int32_t background, bool touch);
    static bool HasTouchScreen();

private:
    class WindowWatcher;
    void OnLoaded();
    void OnShown();
    void OnVisibilityChanged(QWindow::Visibility visibility);
    void StartSave();
    void OnClosed();

    std::unique_ptr<QmlMainFrame> frame_;
    Options options_;
    std::unique_ptr<MainFrameViewModel> viewModel_;
    std::unique_ptr<FrameLog> log_;
    std::shared_ptr<AddPageStandIn> addPage_;
    std::unique_ptr<FrameBackground> background_;
    std::unique_ptr<WindowWatcher> watcher_;
    QMetaObject::Connection visibility_;
    std::optional<Platform::Task<void>> save_;
    QWindow::Visibility lastVisibility_ = QWindow::Hidden;
    int savesStarted_ = 0;
    bool closing_ = false;
};

class FrameAppHost : public QtAppHost {
public:
    using QtAppHost::QtAppHost;
    std::unique_ptr<IMainFrame> CreateMainFrame() override;
};

}  // namespace Rivulo
