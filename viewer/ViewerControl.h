#pragma once

// The viewer screen's control (ViewerControl.qml is its layout): realises the view the loaded
// kind of content needs, attaches the player to its "mediaPlayerElement", answers keys, the wheel
// and Escape (viewer/rules/ViewerInput.h), enters and leaves the window's view modes, and builds
// the audio, subtitle and playback-rate menus.
//
// View modes are the control's window: full screen is showFullScreen over the screen's geometry
// (a window manager is not needed), and back to the old geometry; mini mode is the same window at
// 480 × 270, kept on top, offered on xcb only (Wayland compositors ignore stay-on-top); leaving it
// restores geometry and flags. Unloading leaves both.
//
// Casting: this desktop has no casting service, so there is no picker and both cast buttons are
// hidden (`isPlayToButtonVisible` false).
// UI thread only.

#include <QRect>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "viewer/ViewerControlBase.h"
#include "viewer/rules/ViewerInput.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {
class ViewerControlViewModel;
}

namespace Orvel::UI::Controls::ViewerControl {

using ViewerViewModelType = Orvel::UI::Viewer::Helper::Controls::ViewerControl::ViewerControlViewModel;

class ViewerControl : public ViewerControlBase {
    Q_OBJECT
    QML_NAMED_ELEMENT(ViewerControlCore)
    Q_PROPERTY(bool isPlaylistVisible READ IsPlaylistVisible WRITE SetIsPlaylistVisible NOTIFY isPlaylistVisibleChanged)
    Q_PROPERTY(bool isOldMode READ IsOldMode WRITE SetIsOldMode NOTIFY isOldModeChanged)
    Q_PROPERTY(bool isAdditionalBufferingVisible READ IsAdditionalBufferingVisible NOTIFY isAdditionalBufferingVisibleChanged)
    Q_PROPERTY(bool isPlayerBackgroundVisible READ IsPlayerBackgroundVisible WRITE SetIsPlayerBackgroundVisible NOTIFY isPlayerBackgroundVisibleChanged)
    Q_PROPERTY(bool isFullScreen READ IsFullScreen NOTIFY isFullScreenChanged)
    Q_PROPERTY(bool isMiniMode READ IsMiniMode NOTIFY isMiniModeChanged)
    Q_PROPERTY(bool canShowCompactOverlay READ CanShowCompactOverlay CONSTANT)
    Q_PROPERTY(bool isPlayToButtonVisible READ IsPlayToButtonVisible CONSTANT)
    Q_PROPERTY(bool isPlayerViewer READ IsPlayerViewer NOTIFY contentChanged)
    Q_PROPERTY(bool isVideos READ IsVideos NOTIFY contentChanged)
    Q_PROPERTY(bool isAudios READ IsAudios NOTIFY contentChanged)
    Q_PROPERTY(bool isImages READ IsImages NOTIFY contentChanged)
    Q_PROPERTY(double playbackRateMin MEMBER playbackRateMin_ NOTIFY playbackRateRangeChanged)
    Q_PROPERTY(double playbackRateMax MEMBER playbackRateMax_ NOTIFY playbackRateRangeChanged)
    Q_PROPERTY(double playbackRateStep MEMBER playbackRateStep_ NOTIFY playbackRateRangeChanged)

public:
    explicit ViewerControl(QQuickItem* parent = nullptr);
    ~ViewerControl() override;

    ViewerViewModelType* ViewerViewModel() const { return viewerViewModel_; }
    bool IsPlaylistVisible() const { return isPlaylistVisible_; }
    void SetIsPlaylistVisible(bool value);
    bool IsOldMode() const { return isOldMode_; }
    void SetIsOldMode(bool value);
    bool IsAdditionalBufferingVisible() const { return isAdditionalBufferingVisible_; }
    bool IsPlayerBackgroundVisible() const { return isPlayerBackgroundVisible_; }
    void SetIsPlayerBackgroundVisible(bool value);
    bool IsFullScreen() const { return fullScreen_; }
    bool IsMiniMode() const { return miniMode_; }
    static bool CanShowCompactOverlay();
    static bool IsPlayToButtonVisible() { return false; }
    bool IsPlayerViewer() const;
    bool IsVideos() const;
    bool IsAudios() const;
    bool IsImages() const;

    // Keys as the hosting page forwards them: handled or not.
    bool DoKeyDown(Orvel::UI::Viewer::Rules::ViewerKey key, Orvel::UI::Viewer::Rules::KeyModifiers modifiers, bool repeat);
    bool DoKeyUp(Orvel::UI::Viewer::Rules::ViewerKey key);
    bool OnEscape();
    void GoBack();
    void RestoreViewMode();
    void ToggleFullScreenMode();
    bool ExitFullScreenMode();
    void ToggleMiniMode();
    void ExitMiniMode();

    ViewerMenu GetAudioMenu() override;
    ViewerMenu GetSubtitleMenu() override;
    ViewerMenu GetPlaybackRateMenu() override;
    void OnDoubleTapped() override;

    // A Qt key as the viewer's virtual key (Other when it has none).
    static Orvel::UI::Viewer::Rules::ViewerKey KeyOf(int qtKey);

    Q_INVOKABLE bool doKeyDown(int qtKey, int modifiers, bool autoRepeat);
    Q_INVOKABLE bool doKeyUp(int qtKey);
    Q_INVOKABLE bool onEscape() { return OnEscape(); }
    Q_INVOKABLE void goBack() { GoBack(); }
    Q_INVOKABLE void toggleFullScreenMode() { ToggleFullScreenMode(); }
    Q_INVOKABLE void toggleMiniMode() { ToggleMiniMode(); }
    Q_INVOKABLE bool onPointerWheelChanged(double delta);
    Q_INVOKABLE bool onFlipViewPointerWheelChanged(double delta);
    Q_INVOKABLE void handleClosePlaylist() override { SetIsPlaylistVisible(false); }
    // The layout's "mediaPlayerElement" took or lost its video sink.
    Q_INVOKABLE void attachPlayer() { SetMediaPlayer(true); }

signals:
    void isPlaylistVisibleChanged();
    void isOldModeChanged();
    void isAdditionalBufferingVisibleChanged();
    void isPlayerBackgroundVisibleChanged();
    void isFullScreenChanged();
    void isMiniModeChanged();
    void contentChanged();
    void playbackRateRangeChanged();

protected:
    void ViewerControl_OnLoaded() override;
    void ViewerControl_OnUnloaded() override;
    void OnViewModelChanged() override;
    void OnViewModelPropertyChanged(const std::string& name) override;

private:
    void OnViewModelItemsLoaded();
    void Realize(const char* name);
    void SetMediaPlayer(bool attach);
    void UpdateAdditionalBuffering();
    void Subscribe();
    void Unsubscribe();
    Orvel::UI::Viewer::Rules::ViewerKeyState KeyState() const;
    bool IsTextInputFocused() const;

    ViewerViewModelType* viewerViewModel_ = nullptr;
    bool isPlaylistVisible_ = false;
    bool isOldMode_ = true;
    bool isAdditionalBufferingVisible_ = false;
    bool isPlayerBackgroundVisible_ = true;
    bool fullScreen_ = false;
    bool miniMode_ = false;
    QRect normalGeometry_;
    QRect miniGeometry_;
    Qt::WindowFlags miniFlags_;
    double playbackRateMin_ = 0.25;
    double playbackRateMax_ = 2.0;
    double playbackRateStep_ = 0.25;
    std::vector<std::uint64_t> tokens_;  // ItemsLoaded, PlayerUnloaded
};

}  // namespace Orvel::UI::Controls::ViewerControl
