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
// High contrast (platform/appearance) recolours the layout (isContrastModeEnabled) and takes the
// info header away.
//
// Casting (platform/casting): with a source of devices, the cast button pauses the player and shows
// the picker; a chosen device replaces the connection before, and the player plays again when the
// start succeeded; dismissing the picker resumes playback. This desktop has no casting service: no
// source, no picker, both cast buttons hidden (`isPlayToButtonVisible` false). Failures of the
// casting work go to the view model's OnError.
//
// Layouts: the full one, the compact one the host asks for (`isCompact`) and the mini one in mini
// mode (viewer/rules/ViewerLayouts.h). The subtitle menu's first item picks subtitle files
// (SubtitleFilePicker.h) and appends what it found (a lone ".idx" with the ".sub" beside it) to the
// view model's external subtitles, choosing the last; a failing pick goes to OnError. The bitrate menu lists an adaptive source's qualities
// (none here: no adaptive backend, the button stays hidden). `PlayReadyOption`, when a host sets
// one, gets the player before a video is attached.
// UI thread only.

#include <QPointer>
#include <QRect>
#include <QVariantList>
#include <QVariantMap>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/appearance/HighContrast.h"
#include "platform/casting/Casting.h"
#include "platform/core/Cancellation.h"
#include "viewer/DocViewerControl.h"
#include "viewer/SubtitleFilePicker.h"
#include "viewer/ViewerControlBase.h"
#include "viewer/rules/ViewerInput.h"
#include "viewer/rules/ViewerLayouts.h"
#include "viewer/rules/ViewerPanels.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {
class ViewerControlViewModel;
}

namespace Rivulo::Platform::Media::Playback {
class MediaPlayer;
}

namespace Orvel::UI::Controls::ViewerControl {

// The host's hook that prepares the player before a video is attached (nothing implements it).
class IPlayReady {
public:
    virtual ~IPlayReady() = default;
    virtual void Init(std::shared_ptr<Rivulo::Platform::Media::Playback::MediaPlayer> player) = 0;
};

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
    Q_PROPERTY(bool isPlayToButtonVisible READ IsPlayToButtonVisible NOTIFY castingChanged)
    Q_PROPERTY(QVariantList eqGains READ EQGains NOTIFY eqGainsChanged)
    Q_PROPERTY(bool isEqualizerFullScreen READ IsEqualizerFullScreen WRITE SetIsEqualizerFullScreen NOTIFY isEqualizerFullScreenChanged)
    Q_PROPERTY(double equalizerMinWidth READ EqualizerMinWidth NOTIFY equalizerLimitsChanged)
    Q_PROPERTY(double equalizerMaxWidth READ EqualizerMaxWidth NOTIFY equalizerLimitsChanged)
    Q_PROPERTY(double equalizerMinHeight READ EqualizerMinHeight NOTIFY equalizerLimitsChanged)
    Q_PROPERTY(double equalizerMaxHeight READ EqualizerMaxHeight NOTIFY equalizerLimitsChanged)
    Q_PROPERTY(QVariantMap equalizerPopupMargin READ EqualizerPopupMargin NOTIFY equalizerLimitsChanged)
    Q_PROPERTY(int equalizerOrientation MEMBER equalizerOrientation_ NOTIFY equalizerOrientationChanged)
    Q_PROPERTY(bool isCompact READ IsCompact WRITE SetIsCompact NOTIFY layoutChanged)
    Q_PROPERTY(bool isCompactBackgroundVisible MEMBER isCompactBackgroundVisible_ NOTIFY isCompactBackgroundVisibleChanged)
    // 0 full, 1 compact, 2 mini.
    Q_PROPERTY(int layout READ LayoutValue NOTIFY layoutChanged)
    Q_PROPERTY(bool isContrastModeEnabled READ IsContrastModeEnabled NOTIFY contrastModeChanged)
    Q_PROPERTY(bool isInfoHeaderEnabled READ IsInfoHeaderEnabled WRITE SetIsInfoHeaderEnabled NOTIFY isInfoHeaderEnabledChanged)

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
    bool IsPlayToButtonVisible() const;
    // The source of casting devices (the desktop's, none, unless a test gives one); the picker is
    // made once there is a view model and a source.
    void SetCastingSource(std::shared_ptr<Rivulo::Platform::Casting::ICastingDeviceSource> source);
    Rivulo::Platform::Casting::CastingDevicePicker* DevicePicker() const { return devicePicker_.get(); }
    Rivulo::Platform::Casting::ICastingConnection* DeviceConnection() const { return deviceConnection_.get(); }
    void PlayToButton_OnClick();
    Rivulo::Platform::Task<void> CancelDeviceCastingAsync();
    // The work a chosen device started (done at once when none ran).
    Rivulo::Platform::Task<void> PendingCasting() const { return castingAsync_; }
    bool IsPlayerViewer() const;
    QVariantList EQGains() const;
    bool IsEqualizerFullScreen() const { return isEqualizerFullScreen_; }
    void SetIsEqualizerFullScreen(bool value);
    double EqualizerMinWidth() const { return equalizer_.MinWidth; }
    double EqualizerMaxWidth() const { return equalizer_.MaxWidth; }
    double EqualizerMinHeight() const { return equalizer_.MinHeight; }
    double EqualizerMaxHeight() const { return equalizer_.MaxHeight; }
    QVariantMap EqualizerPopupMargin() const;
    // The equalizer takes the visible part of the window while it is shown full screen.
    void UpdateEqualizerSize();

    // Of a burst of gain changes less than 50 ms apart only the last reaches the view model; preset
    // changes wait 10 ms. The tasks finish when their wait is over (tests await them).
    Rivulo::Platform::Task<void> OnEQGainChanged(double freq, double gain);
    Rivulo::Platform::Task<void> OnEQPresetChanged(QString key);

    // High contrast (the desktop's, through the portal; a test gives its own before the control
    // loads). The info header is allowed unless high contrast is on, whatever was set.
    void SetHighContrast(Rivulo::Platform::HighContrast* contrast);
    bool IsContrastModeEnabled() const;
    bool IsInfoHeaderEnabled() const { return isInfoHeaderEnabled_ && !IsContrastModeEnabled(); }
    void SetIsInfoHeaderEnabled(bool value);

    // The audio information layout, for an entry of the list (null: none): the value with tags
    // unless the entry is music with neither artist nor album; the separator only with both.
    Q_INVOKABLE int getAudioTitleRowSpanValue(QObject* item, int withTags, int withoutTags) const;
    Q_INVOKABLE QVariantMap getAudioTitleMarginValue(QObject* item) const;
    Q_INVOKABLE bool getSeparatorVisibility(QObject* item) const;
    // The entry as the header shows it: {title, isAudio, artist, album}.
    Q_INVOKABLE QVariantMap audioTags(QObject* item) const;

    // Keys as the hosting page forwards them: handled or not.
    bool DoKeyDown(Orvel::UI::Viewer::Rules::ViewerKey key, Orvel::UI::Viewer::Rules::KeyModifiers modifiers, bool repeat);
    bool DoKeyUp(Orvel::UI::Viewer::Rules::ViewerKey key);
    bool OnEscape();
    // Leaves full screen and mini mode, cancels a document load and saves the play position (the
    // hosting page calls it on its back request, before it navigates).
    void GoBack();
    void RestoreViewMode();
    void ToggleFullScreenMode();
    bool ExitFullScreenMode();
    void ToggleMiniMode();
    void ExitMiniMode();

    bool IsCompact() const { return isCompact_; }
    void SetIsCompact(bool value);
    Orvel::UI::Viewer::Rules::ViewerLayout Layout() const;
    int LayoutValue() const { return static_cast<int>(Layout()); }

    // The picker of subtitle files (the layout's dialog unless a test gives one).
    void SetSubtitleFilePicker(std::shared_ptr<ISubtitleFilePicker> picker) { subtitlePicker_ = std::move(picker); }
    // The subtitle menu's first item: pick, append, choose the last found. The latest pick (done at
    // once when none ran).
    Rivulo::Platform::Task<void> PickExternalSubtitlesAsync();
    Rivulo::Platform::Task<void> PendingPick() const { return pickAsync_; }
    void SetPlayReadyOption(std::shared_ptr<IPlayReady> option) { playReadyOption_ = std::move(option); }

    // The document view: the realised "DocView"'s control, or null.
    DocViewerControl* DocViewer() const;
    bool HaveUnsavedChanges() const;
    Rivulo::Platform::Task<bool> SaveIfNeeded();
    // The document or data load started by Loaded or ItemsLoaded (done at once when none ran).
    Rivulo::Platform::Task<void> PendingLoad() const { return loadAsync_; }

    ViewerMenu GetAudioMenu() override;
    ViewerMenu GetSubtitleMenu() override;
    ViewerMenu GetPlaybackRateMenu() override;
    ViewerMenu GetBitrateMenu() override;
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
    Q_INVOKABLE void onPointerMoved();
    Q_INVOKABLE void onSliderGotFocus();
    Q_INVOKABLE void onViewerFlyoutOpened();
    Q_INVOKABLE void onViewerFlyoutClosed();
    Q_INVOKABLE void playPause() { TogglePlay(); }
    Q_INVOKABLE void forward() { Forward(); }
    Q_INVOKABLE void rewind() { Rewind(); }
    Q_INVOKABLE void selectNextItem() { SelectNextItem(); }
    Q_INVOKABLE void selectPreviousItem() { SelectPreviousItem(); }
    Q_INVOKABLE bool onFlipViewPointerWheelChanged(double delta);
    Q_INVOKABLE void handleClosePlaylist() override { SetIsPlaylistVisible(false); }
    // The layout's "mediaPlayerElement" took or lost its video sink.
    Q_INVOKABLE void attachPlayer() { SetMediaPlayer(true); }
    Q_INVOKABLE void playToButtonOnClick() { PlayToButton_OnClick(); }
    Q_INVOKABLE void onEQGainChanged(double freq, double gain);
    Q_INVOKABLE void onEQPresetChanged(const QString& key);
    Q_INVOKABLE void onEQCancelClicked();

signals:
    void isPlaylistVisibleChanged();
    void isOldModeChanged();
    void isAdditionalBufferingVisibleChanged();
    void isPlayerBackgroundVisibleChanged();
    void isFullScreenChanged();
    void isMiniModeChanged();
    void eqGainsChanged();
    void isEqualizerFullScreenChanged();
    void equalizerLimitsChanged();
    void castingChanged();
    void equalizerOrientationChanged();
    void layoutChanged();
    void isCompactBackgroundVisibleChanged();
    void contrastModeChanged();
    void isInfoHeaderEnabledChanged();

protected:
    void ViewerControl_OnLoaded() override;
    void ViewerControl_OnUnloaded() override;
    void OnViewModelChanged() override;
    void OnViewModelPropertyChanged(const std::string& name) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void OnViewModelItemsLoaded();
    Rivulo::Platform::Task<void> UnloadAfterLoadAsync(Rivulo::Platform::Task<void> load);
    static Rivulo::Platform::Task<void> BackOnUi(std::shared_ptr<std::atomic<bool>> alive);
    void FinishUnload();
    void LoadDoc();
    void LoadData();
    Rivulo::Platform::Task<void> LoadDocAsync();
    Rivulo::Platform::Task<void> LoadDataAsync();
    void Realize(const char* name);
    void SetMediaPlayer(bool attach);
    void UpdateAdditionalBuffering();
    void CloseOverlayParts();
    void SavePlayPosition();
    void CreateDevicePicker();
    void DetachDevicePicker();
    Rivulo::Platform::Task<void> CastToAsync(Rivulo::Platform::Casting::CastingDevice device);
    void Subscribe();
    void Unsubscribe();
    Orvel::UI::Viewer::Rules::ViewerKeyState KeyState() const;
    bool IsTextInputFocused() const;
    void PushEqualizerLimits();
    Orvel::UI::Viewer::Rules::AudioTags TagsOf(QObject* item) const;
    void OnContrastChanged();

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
    std::vector<std::uint64_t> tokens_;  // ItemsLoaded, PlayerUnloaded
    bool isEqualizerFullScreen_ = false;
    Orvel::UI::Viewer::Rules::EqualizerLimits equalizer_;
    Orvel::UI::Viewer::Rules::GainDebounce gainDebounce_;
    std::shared_ptr<Rivulo::Platform::CancellationTokenSource> cancellationTokenSource_;
    bool unloadPending_ = false;  // the unload waits for the document load
    QPointer<Rivulo::Platform::HighContrast> contrast_;
    QMetaObject::Connection contrastConnection_;
    bool isInfoHeaderEnabled_ = true;
    Rivulo::Platform::Task<void> loadAsync_ = Rivulo::Platform::CompletedTask();
    std::shared_ptr<Rivulo::Platform::Casting::ICastingDeviceSource> castingSource_;
    std::unique_ptr<Rivulo::Platform::Casting::CastingDevicePicker> devicePicker_;
    std::unique_ptr<Rivulo::Platform::Casting::ICastingConnection> deviceConnection_;
    Rivulo::Platform::Task<void> castingAsync_ = Rivulo::Platform::CompletedTask();
    bool isCompact_ = false;
    bool isCompactBackgroundVisible_ = true;
    int equalizerOrientation_ = Qt::Vertical;
    std::shared_ptr<ISubtitleFilePicker> subtitlePicker_;
    Rivulo::Platform::Task<void> pickAsync_ = Rivulo::Platform::CompletedTask();
    std::shared_ptr<IPlayReady> playReadyOption_;
};

}  // namespace Orvel::UI::Controls::ViewerControl
