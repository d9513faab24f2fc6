/*
 * Joins the state of the viewer screen to the media player and to Qt's cursor. The controller is
 * made when first asked for and destroyed by DisposePlayerController, which also stops the flush
 * timer. GainChanged passes a new gain on, may ask for a flush and stores the curve as the custom
 * preset; the flush is a coroutine that ticks on the clock and seeks the player it finds then. The
 * coroutine and StopFlushTimer share a flag, so a loop that wakes late still learns that it was
 * stopped.
 */
#include "viewer/helper/ViewerControlViewModel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>

#include "platform/core/Delay.h"
#include "viewer/rules/ViewerControlRules.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
using Rivulo::Platform::Task;

namespace {
constexpr const char* kMatroskaHandler = "Velmora.MatroskaByteStreamHandler";
}

ViewerControlViewModel::ViewerControlViewModel(Rivulo::Platform::IClock& clock, PlayerController::SinkFactory sinks)
    : ViewerControlViewModelBase(false, clock), clock_(clock), sinks_(std::move(sinks)),
      extensions_(std::make_shared<Playback::MediaExtensionManager>()) {
    // Registering once is enough: the manager is kept here and handed to each controller made
    // later.
    for (const auto& [extension, mime] : {std::pair{".mkv", "video/x-matroska"}, std::pair{".mka", "audio/x-matroska"},
                                          std::pair{".webm", "video/webm"}}) {
        extensions_->RegisterByteStreamHandler(kMatroskaHandler, extension, mime, SubtitlesPropertySet());
    }
}

ViewerControlViewModel::~ViewerControlViewModel() {
    Retire();
    StopFlushTimer();
    // The override cursor belongs to the application and would stay blank after this object is
    // gone.
    SetCursorHidden(false);
}

IMediaPlayerController& ViewerControlViewModel::MediaPlayerController() {
    if (!controller_) {
        controller_ = std::make_unique<PlayerController>(this, sinks_);
        controller_->SetExtensionManager(extensions_);
    }
    return *controller_;
}

void ViewerControlViewModel::DisposePlayerController() {
    if (controller_) controller_->Unload();
    controller_.reset();
    StopFlushTimer();
}

void ViewerControlViewModel::StopFlushTimer() {
    // The flag goes down before the cancel, so a loop that the cancel wakes, or whose wait had
    // already ended, finds it false.
    if (flushRunning_) *flushRunning_ = false;
    flushRunning_.reset();
    flushCancel_.Cancel();
    // A cancelled source stays cancelled, so the next timer needs a new one.
    flushCancel_ = Rivulo::Platform::CancellationTokenSource();
    flush_.Dispose();
}

std::shared_ptr<Playback::MediaPlayer> ViewerControlViewModel::GetMediaPlayer() const {
    return controller_ ? controller_->GetMediaPlayer() : nullptr;
}

void ViewerControlViewModel::SavePlayPosition(bool rewindBack) {
    if (IsPlayerViewer()) SavePlayPositionImpl(rewindBack);
}

// ---- equalizer ----

std::vector<double> ViewerControlViewModel::GetCurrentGain() const {
    return Rules::CurrentGains(EqualizerPreset(), const_cast<ViewerControlViewModel*>(this)->GetCustomGain());
}

void ViewerControlViewModel::CreateEqualizerNodes() {
    eqGains_ = GetCurrentGain();
    OnPropertyChanged("EQGains");
    std::vector<Tonwell::NodeEQ> nodes;
    for (const auto& n : Rules::CreateEqualizerNodes(&*eqGains_)) nodes.push_back({n.Frequency, n.Gain, n.Width});
    UpdateEqualizerNodes(std::move(nodes));
}

void ViewerControlViewModel::SwitchOn() {
    SetIsEqualizerOn(true);
}

void ViewerControlViewModel::UpdatePreset(const std::string& key) {
    // The preset is stored first, because GetCurrentGain reads it back through EqualizerPreset.
    SetEqualizerPreset(key);
    SwitchOn();
    eqGains_ = GetCurrentGain();
    OnPropertyChanged("EQGains");
    CreateEqualizerNodes();
}

void ViewerControlViewModel::GainChanged(double frequency, double gain) {
    SwitchOn();
    SetEQGain(frequency, gain);
    if (EqualizerManager().IsSwitchOn()) FlushPlaybackSession();
    // Before any gain list the current preset's curve is the base, never ten zeros.
    const Rules::Gains stored = Rules::UpdateCustomGain(eqGains_, GetCurrentGain(), frequency, gain);
    const auto& bands = Rules::EqualizerBands();
    // All bands are stored, not just the moved one, so the custom curve carries on from the curve
    // in use.
    for (std::size_t i = 0; i < Rules::kBandCount; ++i) Settings().CustomGains().SetGain(bands[i].Freq, stored[i]);
    // Custom is selected last, because GetCurrentGain above must still see the preset that was in
    // use before the change.
    SetEqualizerPreset(Rules::PresetName(Rules::PresetEQ::Custom));
}

void ViewerControlViewModel::FlushPlaybackSession() {
    auto player = GetMediaPlayer();
    if (!player || NaturalDuration() <= Duration::zero()) return;
    if (flush_.Request(true)) {
        // Each loop gets a flag of its own, so stopping one cannot stop a later one.
        flushRunning_ = std::make_shared<bool>(true);
        Rivulo::Platform::FireAndForget(FlushTimer(flushRunning_), [](std::exception_ptr) {});  // cancelled
    }
}

Task<void> ViewerControlViewModel::FlushTimer(std::shared_ptr<bool> running) {
    while (*running) {
        co_await Rivulo::Platform::Delay(clock_, Rules::kFlushInterval, flushCancel_.Token());
        // This test reads the shared flag alone, before any member is touched, as the object may
        // have gone during the wait.
        if (!*running) co_return;
        ++flushTicks_;
        // A seek does not end the loop: it goes on ticking until StopFlushTimer stops it.
        if (!flush_.OnTick()) continue;
        // The player is looked up after the wait, since it may have been unloaded or replaced
        // meanwhile.
        if (auto player = GetMediaPlayer()) {
            // Within the first 20 ms the flush goes to the start, not before it.
            const auto target = player->Position() + Rules::kFlushSeekTime;
            // At 15 ms the target is -5 ms and becomes 0; at 1000 ms it is 980 ms.
            player->SetPosition(std::max(target, decltype(target)::zero()));
        }
    }
}

// ---- the pointer ----

void ViewerControlViewModel::SetCursorHidden(bool hidden) {
    // Qt keeps override cursors on a stack, so a second push would need a second restore; this
    // test keeps them paired.
    if (cursorHidden_ == hidden) return;
    cursorHidden_ = hidden;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr || QThread::currentThread() != app->thread()) return;
    if (hidden) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

void ViewerControlViewModel::HideCursor() {
    // Music has no picture to uncover: the pointer and the overlay stay.
    if (IsAudios()) return;
    SetCursorHidden(true);
    SetInfoVisible(false);
}

void ViewerControlViewModel::ShowCursor() {
    ViewerControlViewModelBase::ShowCursor();
    SetCursorHidden(false);
}

void ViewerControlViewModel::OnTapped() {
    // The base handles the tap first, since the visibility read below is what it leaves behind.
    ViewerControlViewModelBase::OnTapped();
    // The overlay came back with the tap: so does the pointer.
    if (IsInfoVisible()) SetCursorHidden(false);
}

// ---- codec prompts ----

// The player's thread asks; the prompt is raised on the dispatcher.
void ViewerControlViewModel::MessageUserInstallVideoCodec(const CodecPrompt& track) {
    const auto product = Rules::VideoCodecProduct(track.Codec);
    // The name is copied into a string of its own, since the prompt may be raised after this call
    // has returned. A codec without a product is passed on as nullopt.
    RaiseCodecPrompt(product ? std::optional<std::string>(std::string(*product)) : std::nullopt);
}

void ViewerControlViewModel::MessageUserInstallAudioCodec(const CodecPrompt& track) {
    const auto product = Rules::AudioCodecProduct(track.Codec);
    RaiseCodecPrompt(product ? std::optional<std::string>(std::string(*product)) : std::nullopt);
}

void ViewerControlViewModel::RaiseCodecPrompt(std::optional<std::string> product) {
    RunOnDispatcher([this, product = std::move(product)] { CodecPromptRequested.Raise(*this, product); });
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
