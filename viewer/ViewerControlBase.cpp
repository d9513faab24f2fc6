/*
 * Holds the viewer control's common behaviour: binding a view model, loading and unloading with
 * the window, and passing taps, seek, volume, transport and menu input on to that view model.
 * Loading needs both a view model and a window, which may come in either order, so SetViewModel
 * and itemChange each check for the other and loaded_ keeps the load from running twice.
 * Asynchronous work runs through Start, and failures end in ReportError on the UI thread. Work
 * that can outlive the control holds a copy of alive_ and tests it before touching members. Menus
 * are built by showMenu and their commands run later by index through runMenuEntry.
 */
#include "viewer/ViewerControlBase.h"

#include <QQuickWindow>

#include <chrono>

#include "platform/core/Delay.h"
#include "platform/core/Executor.h"
#include "viewer/helper/ImageItem.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/rules/ViewerLayouts.h"

namespace Orvel::UI::Controls::ViewerControl {

namespace {
// How long OnTapped holds a single tap back so that a double tap can cancel it.
constexpr auto kDoubleTapWindow = std::chrono::milliseconds(100);

// An exception_ptr can only be inspected by rethrowing it. A null pointer, or an exception not
// derived from std::exception, gives the fallback text.
QString MessageOf(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}
}  // namespace

ViewerControlBase::ViewerControlBase(QQuickItem* parent) : UserControlBase(parent) {
    setFlag(ItemIsFocusScope, true);
    setActiveFocusOnTab(false);
}

ViewerControlBase::~ViewerControlBase() {
    // Continuations and posted callbacks share this flag, so they can still read it after the
    // control is gone.
    alive_->store(false);
    // The handler captures this, so it must not stay registered on a view model that outlives the
    // control.
    if (viewModelGuard_ && propertyToken_ != 0) viewModel_->PropertyChanged.Remove(propertyToken_);
}

void ViewerControlBase::SetDataContext(QObject* value) {
    if (dataContext_ == value) return;
    dataContext_ = value;
    emit dataContextChanged();
    // The first data context that is a view model binds the control; later changes keep it.
    if (bound_) return;
    auto* viewModel = qobject_cast<ViewModelBase*>(value);
    // A context that is not a view model arrives here as null and clears the current one; bound_
    // then stays false, so the next context is tried as well.
    SetViewModel(viewModel);
    if (viewModel != nullptr) {
        viewModel->SetDispatcher(&Dispatcher());
        bound_ = true;
    }
}

void ViewerControlBase::SetViewModel(ViewModelBase* viewModel) {
    // The token belongs to the old view model, so it is removed before viewModel_ is overwritten.
    if (viewModelGuard_ && propertyToken_ != 0) viewModel_->PropertyChanged.Remove(propertyToken_);
    propertyToken_ = 0;
    viewModel_ = viewModel;
    viewModelGuard_ = viewModel;
    if (viewModel != nullptr) {
        propertyToken_ = viewModel->PropertyChanged.Add(
            [this](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& args) {
                OnViewModelPropertyChanged(args.PropertyName);
            });
    }
    OnPropertyChanged("ViewModel");
    emit viewModelChanged();
    OnViewModelChanged();
    // Covers a view model that arrives when the control is already in a window; itemChange covers
    // the opposite order.
    if (viewModel != nullptr && window() != nullptr && !loaded_) ViewerControl_OnLoaded();
}

QObject* ViewerControlBase::ViewModelObject() const { return viewModelGuard_.data(); }

void ViewerControlBase::SetContactEmail(const QString& value) {
    if (contactEmail_ == value) return;
    contactEmail_ = value;
    emit contactEmailChanged();
}

void ViewerControlBase::SetIsTapSupported(bool value) {
    if (SetProperty(isTapSupported_, value, "IsTapSupported")) emit isTapSupportedChanged();
}

bool ViewerControlBase::IsInfoVisible() const { return viewModelGuard_ && viewModel_->IsInfoVisible(); }

void ViewerControlBase::OnViewModelPropertyChanged(const std::string&) {}

void ViewerControlBase::View_ErrorOccurred(std::exception_ptr error) { ErrorHandler.Raise(*this, error); }

// Tells the layout through the signal first, then the view model if it still exists. Start calls
// it by way of the dispatcher; the other callers here call it directly.
void ViewerControlBase::ReportError(std::exception_ptr error) {
    emit errorOccurred(MessageOf(error));
    if (viewModelGuard_) viewModel_->OnError(error);
}

// ---- loading ----

void ViewerControlBase::itemChange(ItemChange change, const ItemChangeData& data) {
    UserControlBase::itemChange(change, data);
    if (change != ItemSceneChange) return;
    if (data.window != nullptr && viewModelGuard_ && !loaded_) {
        ViewerControl_OnLoaded();
    } else if (data.window == nullptr && loaded_) {
        ViewerControl_OnUnloaded();
    }
}

void ViewerControlBase::ViewerControl_OnLoaded() {
    loaded_ = true;
    // Dropping the earlier connection first keeps a repeated load from handling each visibility
    // change twice.
    QObject::disconnect(visibilityConnection_);
    if (QQuickWindow* w = window()) {
        hostWindow_ = w;
        visibilityConnection_ = connect(w, &QWindow::visibilityChanged, this, &ViewerControlBase::CoreWindowOnVisibilityChanged);
    }
}

// Undoes only the control's own side of loading; the view model is told separately, in
// ViewerControl_OnUnloaded.
void ViewerControlBase::MarkUnloaded() {
    loaded_ = false;
    QObject::disconnect(visibilityConnection_);
}

void ViewerControlBase::ViewerControl_OnUnloaded() {
    MarkUnloaded();
    if (viewModelGuard_) viewModel_->OnControlUnloaded();
}

void ViewerControlBase::CoreWindowOnVisibilityChanged(QWindow::Visibility visibility) {
    // Only hiding or minimising the window saves the play position; the other visibility changes
    // are ignored.
    if (visibility != QWindow::Hidden && visibility != QWindow::Minimized) return;
    try {
        // Qt calls this as a slot, and an exception must not escape into its event loop.
        if (viewModelGuard_) viewModel_->SavePlayPosition(true);
    } catch (...) {
        ReportError(std::current_exception());
    }
}

// ---- taps ----

Orvel::UI::QtDispatcher& ViewerControlBase::Dispatcher() {
    static auto* dispatcher = new Orvel::UI::QtDispatcher();  // the application's thread, for the process
    return *dispatcher;
}

void ViewerControlBase::Start(Rivulo::Platform::Task<void> work) {
    // The failure may come on any thread; it is reported on the UI thread.
    Rivulo::Platform::FireAndForget(std::move(work), [alive = alive_, this](std::exception_ptr error) {
        Dispatcher().Post([alive, this, error] {
            // Tested inside the posted call, not before posting, because the control may be
            // destroyed while the call is queued.
            if (alive->load()) ReportError(error);
        });
    });
}

void ViewerControlBase::onTapped() { Start(OnTapped()); }

Rivulo::Platform::Task<void> ViewerControlBase::OnTapped() {
    // Cleared at the start of each tap, so only a double tap reported during the wait counts. With
    // one at 60 ms the flag is set, and when the wait ends at 100 ms the single tap is dropped.
    isDoubleTap_ = false;
    co_await DelayOnUi(kDoubleTapWindow);
    if (isDoubleTap_) co_return;
    // The view model may have gone during the wait, so the guard is tested here. For audio, a tap
    // counts only when isTapSupported_ is set.
    if (!viewModelGuard_ || (viewModel_->IsAudios() && !isTapSupported_)) co_return;
    viewModel_->OnTapped();
}

Rivulo::Platform::Task<void> ViewerControlBase::DelayOnUi(std::chrono::milliseconds span) {
    // Copied into the coroutine's frame, since this may be dangling once the wait is over. The
    // exception thrown below then unwinds the awaiting method before it reaches any member.
    auto alive = alive_;
    co_await Rivulo::Platform::Delay(*clock_, span);
    co_await Rivulo::Platform::ResumeOn(Dispatcher());
    // On the UI thread again: the control may have gone meanwhile.
    if (!alive->load()) throw Rivulo::Platform::OperationCanceledException();
}

void ViewerControlBase::OnDoubleTapped() { isDoubleTap_ = true; }

// ---- seek bar, volume ----

void ViewerControlBase::sliderControlOnDragStarted() {
    if (viewModelGuard_ && !viewModel_->IsSeekerDragging()) viewModel_->SetIsSeekerDragging(true);
}

void ViewerControlBase::sliderControlOnDragEnded() {
    // The view model seeks to the seek bar's position when dragging stops.
    if (viewModelGuard_ && viewModel_->IsSeekerDragging()) viewModel_->SetIsSeekerDragging(false);
}

void ViewerControlBase::muteBtnTapped() {
    if (!viewModelGuard_) return;
    const bool loaded = viewModel_->IsMediaPlayerLoaded();
    // Without a loaded player the state counts as muted, so the tap always asks for unmuting.
    const bool muted = loaded ? viewModel_->IsMuted() : true;
    viewModel_->SetIsMuted(!muted);
    // Unmuting at volume 0 leaves the viewer muted.
    if (loaded && !viewModel_->IsMuted()) viewModel_->SetIsMuted(!(viewModel_->Volume() > 0));
}

void ViewerControlBase::volumeSliderOnValueChanged() {
    // Volume changes alter the mute state only while isVolumeButtonClicked_ is set. A volume of
    // 0.3 then unmutes and 0 mutes; no loaded player counts as 0.
    if (!isVolumeButtonClicked_ || !viewModelGuard_) return;
    const double volume = viewModel_->IsMediaPlayerLoaded() ? viewModel_->Volume() : 0.0;
    viewModel_->SetIsMuted(!(volume > 0));
}

// ---- transport ----

namespace {
void Run(Orvel::UI::RelayCommand* command) {
    if (command != nullptr) command->Execute();
}
}  // namespace

void ViewerControlBase::TogglePlay() {
    if (viewModelGuard_) Run(viewModel_->PlayPauseCommand());
}

void ViewerControlBase::Forward() {
    if (viewModelGuard_) Run(viewModel_->ForwardCommand());
}

void ViewerControlBase::Rewind() {
    if (viewModelGuard_) Run(viewModel_->RewindCommand());
}

void ViewerControlBase::SelectNextItem() {
    if (viewModelGuard_) viewModel_->SelectNextItem();
}

void ViewerControlBase::SelectPreviousItem() {
    if (viewModelGuard_) viewModel_->SelectPreviousItem();
}

void ViewerControlBase::listViewItemClick(int index) {
    // The entry playing already goes on.
    if (viewModelGuard_ && index != viewModel_->SelectedIndex()) viewModel_->SelectItemByIndex(index);
}

// ---- pictures ----

QQuickItem* ViewerControlBase::FindScrollViewer(QQuickItem* page) {
    // Depth first: a child is tested before its own children, and its whole subtree before the
    // next sibling. The class is matched by name, which also accepts types derived from Flickable.
    if (page == nullptr) return nullptr;
    for (QQuickItem* child : page->childItems()) {
        if (child->inherits("QQuickFlickable")) return child;
        if (QQuickItem* deeper = FindScrollViewer(child)) return deeper;
    }
    return nullptr;
}

void ViewerControlBase::RestoreZoomFactor(QQuickItem* page) {
    QQuickItem* viewer = FindScrollViewer(page);
    if (viewer == nullptr || !Orvel::UI::Viewer::Rules::NeedsZoomReset(viewer->property("zoomFactor").toDouble())) return;
    viewer->setProperty("zoomFactor", 1.0);
    viewer->setProperty("contentX", 0.0);
    viewer->setProperty("contentY", 0.0);
}

void ViewerControlBase::onImageSelectionChanged(QQuickItem* flipView, int removed, int added) {
    if (flipView == nullptr) return;
    // Resets both the page being left and the one being entered; a negative index means there is
    // none on that side.
    for (int index : {removed, added}) {
        if (index < 0) continue;
        // Stays null when the view has no item for the index, and RestoreZoomFactor ignores a null
        // page.
        QQuickItem* page = nullptr;
        QMetaObject::invokeMethod(flipView, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, page), Q_ARG(int, index));
        RestoreZoomFactor(page);
    }
}

void ViewerControlBase::onPicViewChanged(QQuickItem* scrollViewer, bool isIntermediate) {
    // Only the final zoom of a gesture is stored in the entry, not the steps on the way.
    if (scrollViewer == nullptr || isIntermediate) return;
    QObject* entry = scrollViewer->property("entry").value<QObject*>();
    if (auto* image = qobject_cast<Orvel::UI::Viewer::Helper::Controls::ViewerControl::ImageItem*>(entry)) {
        image->SetZoomFactor(static_cast<float>(scrollViewer->property("zoomFactor").toDouble()));
    }
}

// ---- menus ----

QVariantList ViewerControlBase::showMenu(const QString& menu) {
    // An unknown menu name leaves this empty, so the caller gets an empty list.
    ViewerMenu entries;
    if (menu == QLatin1String("Audio")) entries = GetAudioMenu();
    else if (menu == QLatin1String("Subtitle")) entries = GetSubtitleMenu();
    else if (menu == QLatin1String("PlaybackRate")) entries = GetPlaybackRateMenu();
    else if (menu == QLatin1String("Bitrate")) entries = GetBitrateMenu();
    // The layout receives only text and check state; the commands stay in menus_, and the position
    // in this list is what links the two.
    QVariantList list;
    for (const ViewerMenuEntry& entry : entries) {
        list.append(QVariantMap{{QStringLiteral("text"), QString::fromStdString(entry.Text)},
                                {QStringLiteral("checked"), entry.Checked},
                                {QStringLiteral("checkable"), entry.Checkable}});
    }
    // Moved only after the loop above has read the entries. It replaces the previous set for this
    // menu, so an index always refers to the latest showMenu call.
    menus_[menu] = std::move(entries);
    return list;
}

void ViewerControlBase::runMenuEntry(const QString& menu, int index) {
    auto found = menus_.find(menu);
    if (found == menus_.end() || index < 0 || index >= static_cast<int>(found->second.size())) return;
    // A copy, because the command may lead to showMenu replacing the stored entries while it is
    // still running.
    auto command = found->second[static_cast<std::size_t>(index)].Command;
    if (!command) return;
    try {
        command();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

}  // namespace Orvel::UI::Controls::ViewerControl
