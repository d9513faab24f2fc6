#pragma once

// The main frame until the views bring their own: the QML window (QmlMainFrame) with the frame's
// view model (which makes the torrent list), the main page's stand-in work, the background work
// once the window is shown (FrameBackground), and a close that awaits the list's suspension (its
// last save) before the process quits. FrameAppHost is the Qt
// host that makes this frame.
//
// UI thread only.

#include <QObject>

#include <memory>

#include "app/shell/IMainFrame.h"
#include "app/shell/QmlMainFrame.h"
#include "app/shell/QtAppHost.h"
#include "app/shell/frame/FrameBackground.h"
#include "app/shell/frame/MainFrameViewModel.h"
#include "app/shell/frame/MainPageStandIn.h"

namespace Rivulo {

class StandInMainFrame final : public IMainFrame {
public:
    explicit StandInMainFrame(std::unique_ptr<QmlMainFrame> frame);
    ~StandInMainFrame() override;

    void Navigate(const NavigationParameter& parameter) override { frame_->Navigate(parameter); }
    bool HasContent() const override { return frame_->HasContent(); }
    void Activate() override { frame_->Activate(); }
    NavigationFrame* FrameWindow() const override { return frame_->FrameWindow(); }

    QmlMainFrame& Window() const { return *frame_; }
    MainFrameViewModel& ViewModel() const { return *viewModel_; }
    MainPageStandIn& MainPage() const { return *mainPage_; }

private:
    class CloseWatcher;
    void OnShown();
    void OnClosed();

    std::unique_ptr<QmlMainFrame> frame_;
    std::unique_ptr<MainFrameViewModel> viewModel_;
    std::unique_ptr<MainPageStandIn> mainPage_;
    std::unique_ptr<FrameBackground> background_;
    std::unique_ptr<CloseWatcher> closeWatcher_;
    bool closing_ = false;
};

class FrameAppHost : public QtAppHost {
public:
    using QtAppHost::QtAppHost;
    std::unique_ptr<IMainFrame> CreateMainFrame() override;
};

}  // namespace Rivulo
