#pragma once

// The concrete view model of the viewer screen: the real media player controller (made on first
// use, with the Matroska source registered for ".mkv", ".mka" and ".webm" so that its subtitle
// chooser reaches the subtitle set), the ten equalizer bands and nineteen presets, the current gain
// list and the custom curve, and the flush that makes a gain change heard at once: a seek 20 ms back
// once changes have stopped for a 40 ms tick, timed on the given clock. While media plays and nobody
// moves the pointer, the pointer goes (an application-wide blank override cursor, at most one held)
// with the information overlay; a tap or a move brings both back.
//
// Threads: the UI thread, as the base; the clock's waits resume there. The override cursor is set
// only on the Qt application's own thread, when the application is a QGuiApplication.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/media_player/MediaExtensionManager.h"
#include "viewer/helper/MediaPlayerController.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/rules/EqualizerCurve.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

// The controller class by another name: inside the view model its name is the virtual getter's.
using PlayerController = MediaPlayerController;

class ViewerControlViewModel final : public ViewerControlViewModelBase, public IMediaPlayerControllerOwner {
    Q_OBJECT

public:
    using CodecPromptEvent = Orvel::Utils::Event<ViewerControlViewModel, std::optional<std::string>>;

    explicit ViewerControlViewModel(Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance(),
                                    PlayerController::SinkFactory sinks = {});
    ~ViewerControlViewModel() override;

    // The controller's player (null while none is loaded).
    std::shared_ptr<Playback::MediaPlayer> GetMediaPlayer() const;
    PlayerController* Controller() const noexcept { return controller_.get(); }
    const std::shared_ptr<Playback::MediaExtensionManager>& ExtensionManager() const noexcept { return extensions_; }

    const std::optional<std::vector<double>>& EQGains() const noexcept { return eqGains_; }
    void UpdatePreset(const std::string& key);
    void GainChanged(double frequency, double gain);
    std::vector<double> GetCurrentGain() const;
    Orvel::UI::Viewer::Rules::Gains GetCustomGain() { return Settings().CustomGains().Gains(); }
    void CreateEqualizerNodes();
    // Ticks of the flush timer handled so far.
    std::uint64_t FlushTicks() const noexcept { return flushTicks_; }

    // Codec prompts, raised on the dispatcher: the store product to offer, or none for the plain message.
    CodecPromptEvent CodecPromptRequested;
    void MessageUserInstallVideoCodec(const CodecPrompt& track) override;
    void MessageUserInstallAudioCodec(const CodecPrompt& track) override;
    void OnError(std::exception_ptr error) override { ViewerControlViewModelBase::OnError(error); }
    void SavePlayPosition(bool rewindBack) override;

    void HideCursor() override;
    void ShowCursor() override;
    void OnTapped() override;
    // The blank pointer is held.
    bool IsCursorHidden() const noexcept { return cursorHidden_; }

protected:
    IMediaPlayerController& MediaPlayerController() override;
    void DisposePlayerController() override;
    std::uint64_t SourceGeneration() override { return controller_ ? controller_->SourceGeneration() : 0; }
    void FlushPlaybackSession() override;
    void InitEqualizerNodes() override { CreateEqualizerNodes(); }
    void ShowMessageDownloadCodec() override { CodecPromptRequested.Raise(*this, std::nullopt); }
    void RaiseCodecPrompt(std::optional<std::string> product);

private:
    void SwitchOn();
    void SetCursorHidden(bool hidden);
    void StopFlushTimer();
    Rivulo::Platform::Task<void> FlushTimer(std::shared_ptr<bool> running);

    Rivulo::Platform::IClock& clock_;
    PlayerController::SinkFactory sinks_;
    std::shared_ptr<Playback::MediaExtensionManager> extensions_;
    std::unique_ptr<PlayerController> controller_;
    std::optional<std::vector<double>> eqGains_;
    Orvel::UI::Viewer::Rules::FlushSchedule flush_;
    std::shared_ptr<bool> flushRunning_;
    Rivulo::Platform::CancellationTokenSource flushCancel_;
    std::uint64_t flushTicks_ = 0;
    bool cursorHidden_ = false;
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
