/*
 * Carries out what the viewer's layout and view model ask for: it attaches the video output, loads
 * documents, casts to other devices, turns keys and wheel into actions, and switches the window
 * between normal, full screen and mini. The shared rules decide about keys, layout and equalizer
 * sizes; the code here gathers the state for them and acts on the answer. View model events start
 * the loads, and an unload waits for a running one before it tears anything down. Several tasks
 * test a shared alive flag after an await, because the control may be gone by then.
 */
#include "viewer/ViewerControl.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QVideoSink>

#include <cmath>

#include "lib/ui/controls/FocusManager.h"
#include "viewer/ViewerSinks.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/rules/PlayerBarRules.h"

namespace Orvel::UI::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using Rules::ViewerKey;

namespace {

// None leaves the switch and reaches the final return, as does a value outside the enumerators.
Orvel::UI::FocusNavigationDirection ToNavigation(Rules::FocusDirection direction) {
    switch (direction) {
    case Rules::FocusDirection::Up: return Orvel::UI::FocusNavigationDirection::Up;
    case Rules::FocusDirection::Down: return Orvel::UI::FocusNavigationDirection::Down;
    case Rules::FocusDirection::Left: return Orvel::UI::FocusNavigationDirection::Left;
    case Rules::FocusDirection::Right: return Orvel::UI::FocusNavigationDirection::Right;
    case Rules::FocusDirection::None: break;
    }
    return Orvel::UI::FocusNavigationDirection::None;
}

}  // namespace

// The system's casting source is the default until SetCastingSource replaces it.
ViewerControl::ViewerControl(QQuickItem* parent)
    : ViewerControlBase(parent), castingSource_(Rivulo::Platform::Casting::SystemCastingSource()) {}

ViewerControl::~ViewerControl() {
    // Going while an unload waits for a document load: the unload ends here, the load finds the
    // control gone.
    if (unloadPending_) {
        unloadPending_ = false;
        FinishUnload();
    }
    // The picker's callbacks use this control, and an unload need not have run before the
    // destructor.
    DetachDevicePicker();
    Unsubscribe();
}

// ---- properties ----

void ViewerControl::SetIsPlaylistVisible(bool value) {
    // Setting the view model below can bring its change notice back here through
    // OnViewModelPropertyChanged; the return on an unchanged value ends that round trip.
    if (!SetProperty(isPlaylistVisible_, value, "IsPlaylistVisible")) return;
    emit isPlaylistVisibleChanged();
    if (ViewModel() != nullptr) ViewModel()->SetIsPlaylistVisible(value);
}

void ViewerControl::SetIsOldMode(bool value) {
    if (SetProperty(isOldMode_, value, "IsOldMode")) emit isOldModeChanged();
}

void ViewerControl::SetIsPlayerBackgroundVisible(bool value) {
    if (SetProperty(isPlayerBackgroundVisible_, value, "IsPlayerBackgroundVisible")) emit isPlayerBackgroundVisibleChanged();
    // The buffering flag depends on the background, so it is recomputed here after the new value
    // is stored.
    UpdateAdditionalBuffering();
}

void ViewerControl::SetIsCompact(bool value) {
    if (SetProperty(isCompact_, value, "IsCompact")) emit layoutChanged();
}

Rules::ViewerLayout ViewerControl::Layout() const { return Rules::LayoutFor(isCompact_, miniMode_); }

void ViewerControl::UpdateAdditionalBuffering() {
    // True only while the current item fetches content and the player background is hidden;
    // fetching with the background visible gives false, as does having no view model.
    isAdditionalBufferingVisible_ = ViewModel() != nullptr && ViewModel()->IsCurrentItemRetrievingContent() && !isPlayerBackgroundVisible_;
    // Notified on every recomputation, also when unchanged.
    OnPropertyChanged("IsAdditionalBufferingVisible");
    emit isAdditionalBufferingVisibleChanged();
}

// On a platform other than xcb, ToggleMiniMode does not enter the mini mode.
bool ViewerControl::CanShowCompactOverlay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
bool ViewerControl::IsPlayerViewer() const { return ViewModel() != nullptr && ViewModel()->IsPlayerViewer(); }

// ---- the view model ----

void ViewerControl::OnViewModelChanged() {
    Unsubscribe();
    // The cast gives null for a view model of another type. Loaded audio or video items then still
    // realize their view, but no player output is attached.
    viewerViewModel_ = qobject_cast<ViewerViewModelType*>(ViewModel());
    Subscribe();
    if (ViewModel() != nullptr) CreateDevicePicker();
}

// ---- casting ----

bool ViewerControl::IsPlayToButtonVisible() const {
    const bool xbox = ViewModel() != nullptr && ViewModel()->IsXBox();
    return Rivulo::Platform::Casting::IsCastingSupported(castingSource_.get()) && !xbox;
}

void ViewerControl::SetCastingSource(std::shared_ptr<Rivulo::Platform::Casting::ICastingDeviceSource> source) {
    castingSource_ = std::move(source);
    emit castingChanged();
    if (ViewModel() != nullptr) CreateDevicePicker();
}

void ViewerControl::CreateDevicePicker() {
    // Precondition: a view model is set, because the filter below reads it; both callers check.
    // The picker is made once, and later calls return here.
    if (!IsPlayToButtonVisible() || devicePicker_) return;
    devicePicker_ = std::make_unique<Rivulo::Platform::Casting::CastingDevicePicker>(castingSource_);
    // The filter is taken once, from the content of the time.
    devicePicker_->Filter.SupportsVideo = ViewModel()->IsVideos();
    // The callbacks hold their own copy of the flag, which outlives the control. It is read when
    // the posted work runs, not when it is posted, since the control can go in between.
    auto alive = AliveFlag();
    devicePicker_->SetCastingDeviceSelected([this, alive](const Rivulo::Platform::Casting::CastingDevice& device) {
        Dispatcher().Post([this, alive, device] {
            if (!alive->load()) return;
            castingAsync_ = CastToAsync(device);
            Start(castingAsync_);
        });
    });
    // Dismissing the picker resumes what PlayToButton_OnClick paused; when a device is chosen,
    // CastToAsync resumes it once casting has started.
    devicePicker_->SetCastingDevicePickerDismissed([this, alive] {
        Dispatcher().Post([this, alive] {
            if (!alive->load() || ViewModel() == nullptr) return;
            try {
                ViewModel()->Play();
            } catch (...) {
                ReportError(std::current_exception());
            }
        });
    });
}

void ViewerControl::DetachDevicePicker() {
    if (!devicePicker_) return;
    devicePicker_->SetCastingDeviceSelected({});
    devicePicker_->SetCastingDevicePickerDismissed({});
}

void ViewerControl::PlayToButton_OnClick() {
    try {
        if (ViewModel() != nullptr) ViewModel()->Pause();
        if (devicePicker_) devicePicker_->Show();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

Rivulo::Platform::Task<void> ViewerControl::CastToAsync(Rivulo::Platform::Casting::CastingDevice device) {
    // The former connection is ended before the next one is made, so a new choice of device
    // replaces the old one.
    co_await CancelDeviceCastingAsync();
    deviceConnection_ = castingSource_->CreateCastingConnection(device);
    if (!deviceConnection_) co_return;
    // Named: GCC 12 frees class temporaries of a co_await expression twice.
    Rivulo::Platform::Casting::CastingSource source{ViewModel() != nullptr ? ViewModel()->VideoName() : ""};
    auto start = deviceConnection_->RequestStartCastingAsync(std::move(source));
    auto alive = AliveFlag();
    const auto status = co_await start;
    auto back = BackOnUi(alive);
    co_await back;
    // A failed start leaves the player paused and the connection to the next choice or the unload.
    if (status == Rivulo::Platform::Casting::CastingConnectionErrorStatus::Succeeded && ViewModel() != nullptr) ViewModel()->Play();
}

// Back on the UI thread after an await; OperationCanceled when the control went meanwhile. Only the
// frame's copy of the flag is read: the control itself may be gone.
Rivulo::Platform::Task<void> ViewerControl::BackOnUi(std::shared_ptr<std::atomic<bool>> alive) {
    co_await Rivulo::Platform::ResumeOn(Dispatcher());
    if (!alive->load()) throw Rivulo::Platform::OperationCanceledException();
}

Rivulo::Platform::Task<void> ViewerControl::CancelDeviceCastingAsync() {
    if (!deviceConnection_) co_return;
    // The connection leaves the member before the await, so a second call in the meantime finds
    // none and does not disconnect it again.
    auto connection = std::move(deviceConnection_);
    co_await connection->DisconnectAsync();
}

void ViewerControl::Subscribe() {
    ViewModelBase* viewModel = ViewModel();
    if (viewModel == nullptr) return;
    // Unsubscribe removes the tokens by position: index 0 is ItemsLoaded and index 1 is
    // PlayerUnloaded. A handler added here also needs its removal there, and the count of 2 tested
    // there must follow.
    tokens_.push_back(viewModel->ItemsLoaded.Add([this](ViewModelBase&, int) { OnViewModelItemsLoaded(); }));
    tokens_.push_back(viewModel->PlayerUnloaded.Add([this](ViewModelBase&, int) { SetMediaPlayer(false); }));
}

void ViewerControl::Unsubscribe() {
    ViewModelBase* viewModel = qobject_cast<ViewModelBase*>(ViewModelObject());
    if (viewModel != nullptr && tokens_.size() == 2) {
        viewModel->ItemsLoaded.Remove(tokens_[0]);
        viewModel->PlayerUnloaded.Remove(tokens_[1]);
    }
    tokens_.clear();
}

void ViewerControl::OnViewModelPropertyChanged(const std::string& name) {
    // The base class sees each change first, including names not listed below. Exceptions from the
    // handling that follows are reported here instead of passing into the view model's
    // notification.
    ViewerControlBase::OnViewModelPropertyChanged(name);
    try {
        ViewModelBase* viewModel = ViewModel();
        if (viewModel == nullptr) return;
        if (name == "IsInfoVisible") {
            if (!viewModel->IsInfoVisible()) CloseOverlayParts();
        } else if (name == "IsPlaylistVisible") {
            SetIsPlaylistVisible(viewModel->IsPlaylistVisible());
        } else if (name == "IsCurrentItemRetrievingContent") {
            UpdateAdditionalBuffering();
        } else if (name == "EQGains") {
            emit eqGainsChanged();
        }
    } catch (...) {
        ReportError(std::current_exception());
    }
}

// Hiding the overlay closes the volume flyout and both command bars (the one in use too).
void ViewerControl::CloseOverlayParts() {
    // The parts are found by object name and closed through the meta-object, so no type is needed;
    // a name without a match is skipped.
    for (const char* name : {"VolumeFlyout", "VolumeFlyout1", "CompactVolumeFlyout"}) {
        if (QObject* flyout = findChild<QObject*>(QLatin1String(name))) QMetaObject::invokeMethod(flyout, "close");
    }
    for (const char* name : {"CommandButtonsGrid", "CommandButtonsGrid1"}) {
        if (QObject* bar = findChild<QObject*>(QLatin1String(name))) bar->setProperty("isOpen", false);
    }
}

void ViewerControl::OnViewModelItemsLoaded() {
    ViewModelBase* viewModel = ViewModel();
    if (viewModel == nullptr) return;
    if (viewModel->IsAudios()) {
        // The view is activated before the output is attached, because SetMediaPlayer searches the
        // children for mediaPlayerElement, and a part inside a deferred view does not exist
        // earlier.
        Realize("AudioView");
        if (viewerViewModel_ != nullptr) SetMediaPlayer(true);
    } else if (viewModel->IsVideos()) {
        Realize("VideoView");
        if (viewerViewModel_ != nullptr) {
            if (playReadyOption_) playReadyOption_->Init(viewerViewModel_->GetMediaPlayer());
            SetMediaPlayer(true);
        }
    } else if (viewModel->IsImages()) {
        Realize("ImageView");
    } else if (viewModel->IsDoc()) {
        // The busy state shows until the document is in (LoadDoc ends it).
        if (viewModel->SelectedItem() && viewModel->SelectedItem()->Item()) viewModel->SelectedItem()->Item()->SetRetrievingContent(true);
        if (viewerViewModel_ != nullptr) LoadDoc();
    } else if (viewModel->IsData()) {
        // Data needs the viewer before its load starts, as LoadDataAsync does nothing without one.
        // A document realizes the same part later, once its file is there.
        Realize("DocView");
        if (viewerViewModel_ != nullptr) LoadData();
    }
}

DocViewerControl* ViewerControl::DocViewer() const {
    QObject* part = findChild<QObject*>(QStringLiteral("DocView"));
    // The part is a Loader and the viewer is its item. A loader that is not active has no item,
    // which gives null here just like a missing part.
    return part != nullptr ? qobject_cast<DocViewerControl*>(part->property("item").value<QObject*>()) : nullptr;
}

bool ViewerControl::HaveUnsavedChanges() const {
    DocViewerControl* viewer = DocViewer();
    return viewer != nullptr && viewer->HaveUnsavedChanges();
}

Rivulo::Platform::Task<bool> ViewerControl::SaveIfNeeded() {
    // Past this line a viewer exists, since HaveUnsavedChanges is false without one.
    if (!HaveUnsavedChanges()) co_return false;
    auto asked = DocViewer()->SaveIfNeeded();
    co_return co_await asked;
}

void ViewerControl::LoadDoc() {
    // The task is kept so that ViewerControl_OnUnloaded can tell whether a load is still running
    // and wait for it.
    loadAsync_ = LoadDocAsync();
    Start(loadAsync_);
}

void ViewerControl::LoadData() {
    loadAsync_ = LoadDataAsync();
    Start(loadAsync_);
}

Rivulo::Platform::Task<void> ViewerControl::LoadDocAsync() {
    auto alive = AliveFlag();
    ViewModelBase* viewModel = ViewModel();
    // The frame shares ownership of the item, so its busy state can be ended below even if the
    // selection has moved on meanwhile.
    const VC::ViewerItemPtr selected = viewModel != nullptr ? viewModel->SelectedItem() : nullptr;
    auto doc = selected ? std::dynamic_pointer_cast<IDocItem>(selected->Item()) : nullptr;
    // A failure is stored and thrown again at the very end, so that the busy state is cleared
    // first and the task still fails for whoever waits on it.
    std::exception_ptr failure;
    if (doc) {
        try {
            auto content = doc->GetContentAsync();
            const std::filesystem::path file = co_await content;
            auto back = BackOnUi(alive);  // named: GCC 12 frees class temporaries of a co_await expression twice
            co_await back;
            // An empty path means there is nothing to show: the viewer is not realized and the
            // load ends without an error.
            if (!file.empty()) {
                Realize("DocView");
                DocViewerControl* viewer = DocViewer();
                if (viewer != nullptr) {
                    viewer->SetViewModel(viewModel);
                    viewer->SetContactEmail(ContactEmail());
                    // The frame holds the source too: the load may outlive the control.
                    auto cancellation = std::make_shared<Rivulo::Platform::CancellationTokenSource>();
                    // GoBack cancels the running load through this member.
                    cancellationTokenSource_ = cancellation;
                    auto loading = viewer->LoadDocViewAsync(file, cancellation.get());
                    co_await loading;
                }
                // The control may have gone during the load, and its members with it, so the flag
                // is tested before the reset.
                if (alive->load()) cancellationTokenSource_.reset();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // In every case the item stops showing its busy state.
    if (selected && selected->Item()) selected->Item()->SetRetrievingContent(false);
    if (failure) std::rethrow_exception(failure);
}

Rivulo::Platform::Task<void> ViewerControl::LoadDataAsync() {
    ViewModelBase* viewModel = ViewModel();
    const VC::ViewerItemPtr selected = viewModel != nullptr ? viewModel->SelectedItem() : nullptr;
    // A selection of another kind, or none at all, ends the load quietly.
    if (!std::dynamic_pointer_cast<VC::DataItem>(selected)) co_return;
    if (DocViewerControl* viewer = DocViewer()) {
        viewer->SetViewModel(viewModel);
        auto loading = viewer->LoadDataViewAsync(selected);
        co_await loading;
    }
}

void ViewerControl::Realize(const char* name) {
    // Deferred parts are Loaders named as the part; a missing one is no error.
    if (QObject* part = findChild<QObject*>(QLatin1String(name))) part->setProperty("active", true);
}

void ViewerControl::SetMediaPlayer(bool attach) {
    auto sinks = Orvel::UI::Viewer::ViewerSinks::For(ViewModel());
    if (!sinks) return;
    // Null is what gets passed on for a detach, and also when the element or its sink cannot be
    // found; attaching without an element therefore has the same effect as detaching.
    QVideoSink* target = nullptr;
    if (attach) {
        if (QObject* element = findChild<QObject*>(QStringLiteral("mediaPlayerElement"))) {
            target = element->property("videoSink").value<QVideoSink*>();
        }
    }
    sinks->Attach(target);
}

void ViewerControl::ViewerControl_OnLoaded() {
    ViewerControlBase::ViewerControl_OnLoaded();
    // The application-wide source is only a fallback: one set before loading stays.
    if (!contrast_) SetHighContrast(&Rivulo::Platform::HighContrast::Application());
    // FinishUnload may have cleared this member, so a control that is loaded again takes it anew
    // from the view model.
    viewerViewModel_ = qobject_cast<ViewerViewModelType*>(ViewModel());
    ViewModelBase* viewModel = ViewModel();
    // Items can have arrived before the control was loaded, so part of the work of
    // OnViewModelItemsLoaded is done here for the current kind of content.
    if (IsPlayerViewer()) {
        SetMediaPlayer(true);
    } else if (viewModel != nullptr && viewModel->IsDoc()) {
        LoadDoc();
    } else if (viewModel != nullptr && viewModel->IsData()) {
        Realize("DocView");
        LoadData();
    }
}

void ViewerControl::ViewerControl_OnUnloaded() {
    // Marked at once even when the rest has to wait: UnloadAfterLoadAsync asks IsLoaded()
    // afterwards to see whether the control has come back.
    MarkUnloaded();
    // A document still loading is waited for before anything it uses is torn down.
    if (!loadAsync_.IsCompleted()) {
        unloadPending_ = true;
        // The coroutine gets its own copy of the task, so a later load that replaces loadAsync_
        // does not change what it waits for.
        Start(UnloadAfterLoadAsync(loadAsync_));
        return;
    }
    FinishUnload();
}

Rivulo::Platform::Task<void> ViewerControl::UnloadAfterLoadAsync(Rivulo::Platform::Task<void> load) {
    auto alive = AliveFlag();
    try {
        co_await load;
    } catch (...) {
        // The load reported its own failure.
    }
    // The members below belong to the UI thread, and the load may have ended on another one.
    co_await Rivulo::Platform::ResumeOn(Dispatcher());
    // Gone meanwhile (the destructor finished the unload), or loaded again: nothing left to do.
    if (!alive->load() || !unloadPending_) co_return;
    unloadPending_ = false;
    // A control that was loaded again during the wait keeps its player output and view model; only
    // one that is still unloaded is torn down.
    if (!IsLoaded()) FinishUnload();
}

void ViewerControl::FinishUnload() {
    try {
        RestoreViewMode();
        SetMediaPlayer(false);
        ViewerControlBase::ViewerControl_OnUnloaded();
        // The viewer view model is kept only for audio without AlwaysUnloadPlayer. Audio with that
        // flag set drops it, and so does video whatever the flag says.
        const bool keep = ViewModel() != nullptr && ViewModel()->IsAudios() && !ViewModel()->AlwaysUnloadPlayer;
        if (!keep) viewerViewModel_ = nullptr;
        DetachDevicePicker();
        // Started but not waited for, because unloading is synchronous and cannot await the
        // disconnect.
        Start(CancelDeviceCastingAsync());
        UnregisterPrinting();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

// ---- keys ----

ViewerKey ViewerControl::KeyOf(int qtKey) {
    // Backspace becomes Back while the dedicated back key becomes GoBack, so the rules can tell
    // the two apart. Return and the keypad's Enter count as one key, and an unlisted key becomes
    // Other.
    switch (qtKey) {
    case Qt::Key_Backspace: return ViewerKey::Back;
    case Qt::Key_Return:
    case Qt::Key_Enter: return ViewerKey::Enter;
    case Qt::Key_Escape: return ViewerKey::Escape;
    case Qt::Key_Space: return ViewerKey::Space;
    case Qt::Key_Left: return ViewerKey::Left;
    case Qt::Key_Up: return ViewerKey::Up;
    case Qt::Key_Right: return ViewerKey::Right;
    case Qt::Key_Down: return ViewerKey::Down;
    case Qt::Key_Delete: return ViewerKey::Delete;
    case Qt::Key_B: return ViewerKey::B;
    case Qt::Key_F: return ViewerKey::F;
    case Qt::Key_P: return ViewerKey::P;
    case Qt::Key_Back: return ViewerKey::GoBack;
    default: return ViewerKey::Other;
    }
}

bool ViewerControl::IsTextInputFocused() const {
    QQuickItem* focused = window() != nullptr ? window()->activeFocusItem() : nullptr;
    // The types are matched by class name because their headers are private to Qt. Text fields and
    // text areas of Qt Quick Controls derive from them and so count as well.
    return focused != nullptr && (focused->inherits("QQuickTextInput") || focused->inherits("QQuickTextEdit"));
}

Rules::ViewerKeyState ViewerControl::KeyState() const {
    // A snapshot taken afresh for each key press or wheel turn. Without a selected item the flags
    // about its kind keep their defaults, so HasSelectedItem tells whether they mean anything.
    Rules::ViewerKeyState state;
    state.FromTextInput = IsTextInputFocused();
    ViewModelBase* viewModel = ViewModel();
    const auto& selected = viewModel != nullptr ? viewModel->SelectedItem() : nullptr;
    state.HasSelectedItem = selected != nullptr;
    state.IsInfoVisible = IsInfoVisible();
    state.IsDoc = viewModel != nullptr && viewModel->IsDoc();
    if (selected != nullptr) {
        const auto kind = selected->Item().get();
        const bool video = dynamic_cast<const IVideoItem*>(kind) != nullptr;
        const bool audio = dynamic_cast<const IAudioItem*>(kind) != nullptr;
        // Also true for a selected entry whose Item() is null, because both casts then give null.
        state.IsNotAudioOrVideo = !video && !audio;
        state.IsImageItem = dynamic_cast<const IImageItem*>(kind) != nullptr;
    }
    state.IsPlayerViewer = IsPlayerViewer();
    state.IsPlaylistPopupOpen = isPlaylistVisible_;
    return state;
}

bool ViewerControl::doKeyDown(int qtKey, int modifiers, bool autoRepeat) {
    // The two sources are joined, so a modifier counts when either the event or the keyboard's
    // present state reports it.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers() | Qt::KeyboardModifiers(modifiers);
    return DoKeyDown(KeyOf(qtKey),
                     {held.testFlag(Qt::ControlModifier), held.testFlag(Qt::AltModifier), held.testFlag(Qt::ShiftModifier)},
                     autoRepeat);
}

bool ViewerControl::doKeyUp(int qtKey) { return DoKeyUp(KeyOf(qtKey)); }

bool ViewerControl::DoKeyDown(ViewerKey key, Rules::KeyModifiers modifiers, bool repeat) {
    // Actions that break out of the switch return the rule's Handled. Escape and MoveFocus return
    // the outcome of the action itself, so the key can stay unhandled although the rule chose an
    // action.
    const Rules::KeyDecision decision = Rules::DoKeyDown(key, modifiers, repeat, KeyState());
    switch (decision.Action) {
    case Rules::KeyAction::SelectPrevious: SelectPreviousItem(); break;
    case Rules::KeyAction::SelectNext: SelectNextItem(); break;
    case Rules::KeyAction::Rewind: Rewind(); break;
    case Rules::KeyAction::Forward: Forward(); break;
    case Rules::KeyAction::TogglePlay: TogglePlay(); break;
    case Rules::KeyAction::Escape: return OnEscape();
    case Rules::KeyAction::ToggleFullScreen: ToggleFullScreenMode(); break;
    case Rules::KeyAction::ToggleInfo:
        if (ViewModel() != nullptr) ViewModel()->ShowInfo(!ViewModel()->IsInfoVisible());
        break;
    case Rules::KeyAction::MoveFocus:
        if (ViewModel() != nullptr) ViewModel()->RestartHideCursorTimer();
        return Orvel::UI::UWP::Controls::FocusManager::TryMoveFocus(ToNavigation(decision.Direction));
    case Rules::KeyAction::PrintImage:
        if (ViewModel() != nullptr && ViewModel()->ImagePrintCommand() != nullptr) ViewModel()->ImagePrintCommand()->Execute();
        break;
    case Rules::KeyAction::PrintDocument:
        if (ViewModel() != nullptr && ViewModel()->PrintCommand() != nullptr) ViewModel()->PrintCommand()->Execute();
        break;
    // Nothing is deleted on the press: DoKeyUp runs the delete command when the key is released.
    case Rules::KeyAction::Delete:
    case Rules::KeyAction::None: break;
    }
    return decision.Handled;
}

bool ViewerControl::DoKeyUp(ViewerKey key) {
    const Rules::KeyDecision decision = Rules::DoKeyUp(key, IsTextInputFocused());
    // With no view model or no delete command nothing runs, yet the rule's Handled is still
    // returned.
    if (decision.Action == Rules::KeyAction::Delete && ViewModel() != nullptr && ViewModel()->DeleteCommand() != nullptr) {
        ViewModel()->DeleteCommand()->Execute();
    }
    return decision.Handled;
}

bool ViewerControl::OnEscape() {
    Rules::EscapeState state;
    state.IsPlaylistVisible = ViewModel() != nullptr && ViewModel()->IsPlaylistVisible();
    state.IsInfoVisible = IsInfoVisible();
    state.IsOldMode = isOldMode_;
    ViewModelBase* viewModel = ViewModel();
    if (viewModel != nullptr && viewModel->SelectedItem() != nullptr) {
        state.IsAudioItem = dynamic_cast<const IAudioItem*>(
                                viewModel->SelectedItem()->Item().get()) != nullptr;
    }
    state.IsMiniMode = miniMode_;
    // Only ExitFullScreen can turn this to false, when the control is not in full screen or has no
    // window. The other actions, and one without a case below, count as handled.
    bool handled = true;
    switch (Rules::OnEscape(state)) {
    case Rules::EscapeAction::ClosePlaylist: viewModel->SetIsPlaylistVisible(false); break;
    case Rules::EscapeAction::HideInfo: viewModel->ShowInfo(false); break;
    case Rules::EscapeAction::ExitMiniMode: ExitMiniMode(); break;
    case Rules::EscapeAction::ExitFullScreen: handled = ExitFullScreenMode(); break;
    }
    // Whatever Escape closed, where the media plays is kept for its next opening.
    SavePlayPosition();
    return handled;
}

void ViewerControl::GoBack() {
    // Leaving stops a document load in progress; a source that is already cancelled is left alone.
    if (cancellationTokenSource_ && !cancellationTokenSource_->IsCancellationRequested()) cancellationTokenSource_->Cancel();
    ExitFullScreenMode();
    ExitMiniMode();
    SavePlayPosition();
}

void ViewerControl::SavePlayPosition() {
    try {
        // A failure to save is reported and ends here, so Escape still returns its result to the
        // key handling.
        if (ViewModel() != nullptr) ViewModel()->SavePlayPosition(true);
    } catch (...) {
        ReportError(std::current_exception());
    }
}

// ---- view modes ----

void ViewerControl::RestoreViewMode() {
    // Both calls are fine in every mode, since each one returns early when its own mode is off.
    ExitFullScreenMode();
    ExitMiniMode();
}

void ViewerControl::ToggleFullScreenMode() {
    if (fullScreen_) {
        ExitFullScreenMode();
        return;
    }
    QQuickWindow* w = window();
    if (w == nullptr) return;
    // The mini mode is left first, so that normalGeometry_ records the normal window and not the
    // 480 by 270 one.
    if (miniMode_) ExitMiniMode();
    normalGeometry_ = w->geometry();
    w->showFullScreen();
    // Without a window manager the state alone does not resize the window.
    if (QScreen* screen = w->screen()) w->setGeometry(screen->geometry());
    fullScreen_ = true;
    emit isFullScreenChanged();
}

bool ViewerControl::ExitFullScreenMode() {
    QQuickWindow* w = HostWindow();
    if (!fullScreen_ || w == nullptr) return false;
    w->showNormal();
    // Entering set the geometry by hand, so showNormal alone need not bring the old size back.
    w->setGeometry(normalGeometry_);
    fullScreen_ = false;
    emit isFullScreenChanged();
    return true;
}

void ViewerControl::ToggleMiniMode() {
    try {
        if (miniMode_) {
            ExitMiniMode();
            return;
        }
        QQuickWindow* w = window();
        if (w == nullptr || !CanShowCompactOverlay()) return;
        // Full screen is left before the geometry is saved; otherwise ExitMiniMode would restore a
        // window as large as the screen.
        if (fullScreen_) ExitFullScreenMode();
        miniGeometry_ = w->geometry();
        miniFlags_ = w->flags();
        w->setFlags(miniFlags_ | Qt::WindowStaysOnTopHint);
        // Only the size changes: a window of 1280 by 720 at (100, 50) becomes 480 by 270 with its
        // top left corner still at (100, 50).
        w->setGeometry(QRect(miniGeometry_.topLeft(), QSize(480, 270)));
        w->show();
        miniMode_ = true;
        emit isMiniModeChanged();
        // Layout() is computed from miniMode_, so a change of mode is a change of layout too.
        emit layoutChanged();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void ViewerControl::ExitMiniMode() {
    QQuickWindow* w = HostWindow();
    if (!miniMode_ || w == nullptr) return;
    w->setFlags(miniFlags_);
    w->setGeometry(miniGeometry_);
    w->show();
    miniMode_ = false;
    emit isMiniModeChanged();
    emit layoutChanged();
}

void ViewerControl::OnDoubleTapped() {
    // In mini mode a double tap is dropped before the base class sees it, and the window does not
    // go to full screen.
    if (miniMode_) return;
    ViewerControlBase::OnDoubleTapped();
    ToggleFullScreenMode();
}

// ---- wheel ----

bool ViewerControl::onPointerWheelChanged(double delta) {
    const Rules::ViewerKeyState state = KeyState();
    ViewModelBase* viewModel = ViewModel();
    // Without a view model HasSelectedItem is false and the volume passed in is 0.0. When the rule
    // gives no volume, the wheel event is left unhandled.
    const auto volume = Rules::VolumeByWheel(state.HasSelectedItem, state.IsNotAudioOrVideo,
                                             viewModel != nullptr ? viewModel->Volume() : 0.0, delta);
    if (!volume) return false;
    viewModel->SetVolume(*volume);
    return true;
}

bool ViewerControl::onFlipViewPointerWheelChanged(double delta) {
    const Rules::ViewerKeyState state = KeyState();
    // Here the wheel seeks instead of changing the volume. The value returned is the rule's own
    // answer, not a sign that a jump was made.
    const Rules::KeyDecision decision = Rules::SeekByWheel(state.HasSelectedItem, state.IsNotAudioOrVideo, delta);
    if (decision.Action == Rules::KeyAction::Forward) Forward();
    else if (decision.Action == Rules::KeyAction::Rewind) Rewind();
    return decision.Handled;
}

void ViewerControl::onPointerMoved() {
    if (ViewModel() != nullptr) ViewModel()->ShowCursor();
}

void ViewerControl::onSliderGotFocus() {
    if (ViewModel() != nullptr) ViewModel()->RestartHideCursorTimer();
}

void ViewerControl::onViewerFlyoutOpened() {
    // Stays true until onViewerFlyoutClosed clears it, so the layout has to report opening and
    // closing in pairs.
    if (ViewModel() != nullptr) ViewModel()->UIRequested = true;
}

void ViewerControl::onViewerFlyoutClosed() {
    if (ViewModel() != nullptr) ViewModel()->UIRequested = false;
}

// ---- equalizer ----

QVariantList ViewerControl::EQGains() const {
    QVariantList list;
    // Gives an empty list while there is no viewer view model or it has no gains, so a binding
    // gets a list in every case.
    if (viewerViewModel_ == nullptr || !viewerViewModel_->EQGains()) return list;
    for (double gain : *viewerViewModel_->EQGains()) list.append(gain);
    return list;
}

QVariantMap ViewerControl::EqualizerPopupMargin() const {
    const auto& m = equalizer_.PopupMargin;
    return {{QStringLiteral("left"), m.Left}, {QStringLiteral("top"), m.Top}, {QStringLiteral("right"), m.Right},
            {QStringLiteral("bottom"), m.Bottom}};
}

void ViewerControl::SetIsEqualizerFullScreen(bool value) {
    if (isEqualizerFullScreen_ == value) return;
    isEqualizerFullScreen_ = value;
    emit isEqualizerFullScreenChanged();
    // This has an effect only when switching on; after switching off, UpdateEqualizerSize returns
    // at once and the last limits stay.
    UpdateEqualizerSize();
}

void ViewerControl::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    ViewerControlBase::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) UpdateEqualizerSize();
}

void ViewerControl::UpdateEqualizerSize() {
    QQuickWindow* w = window();
    if (!isEqualizerFullScreen_ || w == nullptr || w->screen() == nullptr) return;
    // Visible bounds: the part of the window the screen's panels leave free.
    const QRect bounds = w->geometry();
    // A window of 1920 by 1080 at (0, 0) on a screen of that size with a 40 pixel panel at the
    // bottom gives a visible part of 1920 by 1040.
    const QRect visible = bounds.intersected(w->screen()->availableGeometry());
    // The far edges are computed because QRect::right() and bottom() lie one short of them: left
    // 100 with width 480 gives 580 here, while right() gives 579.
    auto rect = [](const QRect& r) { return Rules::Rect{double(r.left()), double(r.top()), double(r.left() + r.width()), double(r.top() + r.height())}; };
    const auto limits = Rules::FullScreenEqualizer(rect(visible), rect(bounds));
    // Equal limits stop here, so a resize that leads to the same values neither notifies nor
    // writes to the view model.
    if (limits == equalizer_) return;
    equalizer_ = limits;
    emit equalizerLimitsChanged();
    PushEqualizerLimits();
}

// The view model holds the limits the equalizer's layout binds to; each notifies under its name.
void ViewerControl::PushEqualizerLimits() {
    if (ViewModel() == nullptr) return;
    ViewModel()->SetEqualizerMinWidth(equalizer_.MinWidth);
    ViewModel()->SetEqualizerMaxWidth(equalizer_.MaxWidth);
    ViewModel()->SetEqualizerMinHeight(equalizer_.MinHeight);
    ViewModel()->SetEqualizerMaxHeight(equalizer_.MaxHeight);
    ViewModel()->SetEqualizerPopupMargin(EqualizerPopupMargin());
}

void ViewerControl::onEQGainChanged(double freq, double gain) {
    Start(OnEQGainChanged(freq, gain));
}

void ViewerControl::onEQPresetChanged(const QString& key) {
    Start(OnEQPresetChanged(key));
}

Rivulo::Platform::Task<void> ViewerControl::OnEQGainChanged(double freq, double gain) {
    // The ticket is taken before the wait. Apply then says whether this change still counts, so
    // earlier ones from a slider drag can drop out before they reach the view model.
    const std::int32_t ticket = gainDebounce_.Take();
    co_await DelayOnUi(std::chrono::milliseconds(Rules::GainDebounce::kGainDelayMs));
    // The view model is tested after the delay, not before it, because an unload may have cleared
    // it in the meantime.
    if (!gainDebounce_.Apply(ticket) || viewerViewModel_ == nullptr) co_return;
    viewerViewModel_->GainChanged(freq, gain);
}

// The key is taken by value because the coroutine runs on after the caller's string may be gone.
// Presets take no ticket, so each choice is applied after its own delay.
Rivulo::Platform::Task<void> ViewerControl::OnEQPresetChanged(QString key) {
    co_await DelayOnUi(std::chrono::milliseconds(Rules::GainDebounce::kPresetDelayMs));
    if (viewerViewModel_ == nullptr) co_return;
    viewerViewModel_->UpdatePreset(key.toStdString());
}

void ViewerControl::onEQCancelClicked() {
    // Cancelling only closes the flyouts and the command bars; gains already handed to the view
    // model are not taken back here.
    for (const char* name : {"EqualizerFlyout", "CompactEqualizerFlyout"}) {
        if (QObject* flyout = findChild<QObject*>(QLatin1String(name))) QMetaObject::invokeMethod(flyout, "close");
    }
    for (const char* name : {"CommandButtonsGrid", "CommandButtonsGrid1"}) {
        if (QObject* bar = findChild<QObject*>(QLatin1String(name))) bar->setProperty("isOpen", false);
    }
}

}  // namespace Orvel::UI::Controls::ViewerControl
