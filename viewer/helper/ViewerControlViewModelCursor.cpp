// ViewerControlViewModelBase: hiding the pointer while media plays and nobody moves it, and the
// information overlay that taps toggle.

#include "viewer/helper/ViewerControlViewModelBase.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

// Pointer moves (through ShowCursor) and taps both end up here, so each of them starts the
// countdown to HideCursorTimerTick anew.
void ViewerControlViewModelBase::RestartHideCursorTimer() {
    hideCursorTimer_.Stop();
    hideCursorTimer_.Start();
}

// The early returns leave the timer untouched, so a later tick can test again once the overlay,
// playlist or content retrieval no longer stands in the way. It is stopped only when the cursor is
// really hidden.
void ViewerControlViewModelBase::HideCursorTimerTick() {
    if (UIRequested || isPlaylistVisible_ || !selectedItem_ || !selectedItem_->Item()) return;
    if (selectedItem_->Item()->RetrievingContent()) return;
    hideCursorTimer_.Stop();
    HideCursor();
}

void ViewerControlViewModelBase::ShowCursor() { RestartHideCursorTimer(); }

void ViewerControlViewModelBase::PointerMoved() {
    hideCursorTimer_.Stop();
    ShowCursor();
}

// Showing the overlay keeps the pointer only for a player viewer or pictures; for other content
// the pointer is hidden even when show is true.
void ViewerControlViewModelBase::ShowInfo(bool show) {
    SetInfoVisible(show);
    if (isInfoVisible_ && (IsPlayerViewer() || isImages_)) {
        ShowCursor();
    } else {
        HideCursor();
    }
}

// An open playlist takes the tap for itself: the first tap closes it and leaves the overlay alone,
// and the next one toggles the overlay. Tapped is raised last, so its handlers see the new state.
void ViewerControlViewModelBase::OnTapped() {
    RestartHideCursorTimer();
    if (isPlaylistVisible_) {
        SetIsPlaylistVisible(false);
    } else {
        SetInfoVisible(!IsInfoVisible());
    }
    Tapped.Raise(*this, 0);
}

void ViewerControlViewModelBase::SetInfoVisible(bool value) {
    if (isInfoVisible_ == value) return;
    isInfoVisible_ = value;
    OnPropertyChanged("IsInfoVisible");
}

void ViewerControlViewModelBase::StopRetrievingContentAnimation() {
    if (selectedItem_ && selectedItem_->Item()) {
        selectedItem_->Item()->SetRetrievingContent(false);
        OnSelectedItemPropertyChanged();
    }
}

void ViewerControlViewModelBase::OnError(std::exception_ptr error) { ErrorOccured.Raise(*this, error); }

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
