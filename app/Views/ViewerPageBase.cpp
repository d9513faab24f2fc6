/*
 * Ties a viewer control to its page: it gives the viewer a view model, passes navigation on to the
 * page base and sends errors from both the viewer and its view model to one handler. The expected
 * order is SetViewer and SetPageBase, then navigatedTo, which stores the items, then onLoaded,
 * which loads them. The event handlers capture this, so their tokens are kept for removal on
 * leaving, on unloading or at the latest in the destructor.
 */
#include "app/Views/ViewerPageBase.h"

#include <stdexcept>

#include "app/shell/BrandLoader.h"
#include "viewer/ViewerControl.h"
#include "viewer/ViewerSinks.h"
#include "viewer/helper/ViewerControlViewModel.h"

namespace Rivulo::Views {

namespace {

// A brand key that cannot be read gives an empty string, so the exception does not break the
// setting up of the viewer.
std::string BrandString(std::string_view key) {
    try {
        return BrandLoader().GetString(key);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

ViewerPageBase::ViewerPageBase(QObject* parent)
    : QObject(parent),
      viewModel_(new ViewModels::ViewerViewModel(this)),
      control_(Orvel::UI::Viewer::CreateViewerViewModel()) {}

ViewerPageBase::~ViewerPageBase() {
    // Has to come first: it removes the viewer's handler, which would otherwise call into a
    // destroyed page.
    onUnloaded();
    if (control_) {
        Unsubscribe(*control_);
        viewModel_->SetControlViewModel(nullptr);
        // The control may go after this page's logic in the same teardown: the view model it is
        // bound to goes once that is over.
        control_.release()->deleteLater();
    }
}

QObject* ViewerPageBase::ViewerObject() const { return viewer_.data(); }

void ViewerPageBase::SetViewer(QObject* viewer) {
    auto* control = qobject_cast<Viewer*>(viewer);
    if (viewer_ == control) {
        return;
    }
    // The error token belongs to the old viewer, so it is removed before the pointer changes. An
    // object of another type casts to null and clears the viewer.
    onUnloaded();
    viewer_ = control;
    if (viewer_) {
        viewer_->SetContactEmail(QString::fromStdString(BrandString("SupportEmail")));
        viewer_->SetDataContext(control_.get());
    }
    emit viewerChanged();
}

void ViewerPageBase::SetPageBase(Common::LayoutAwarePage* pageBase) {
    if (pageBase_ == pageBase) {
        return;
    }
    pageBase_ = pageBase;
    emit pageBaseChanged();
}

// ---- Navigation -----------------------------------------------------------------------------------

void ViewerPageBase::navigatedTo(const QVariant& parameter, int mode) {
    auto* control = viewer_ ? qobject_cast<Control*>(viewer_->DataContext()) : nullptr;
    viewModel_->SetControlViewModel(control);
    if (control != nullptr) {
        control->BrandName = BrandLoader().GetName();
        // A second navigatedTo without navigatedFrom must not subscribe twice. Unsubscribe relies
        // on this order: navigate back first, error second.
        if (controlTokens_.empty()) {
            controlTokens_ = {control->NavigateBackHandler.Add([this](Control&, const int&) { ControlViewModel_NavigateBackHandler(); }),
                              control->ErrorOccured.Add([this](Control&, const std::exception_ptr& error) { ErrorHandler(error); })};
        }
    }
    if (pageBase_) {
        pageBase_->OnNavigatedTo(parameter, mode);  // the view model's OnNavigatedTo, "Navigate"
    }
    // A parameter of another type yields default data here, not an error.
    const auto data = parameter.value<ViewModels::NavigationData>();
    selectedItem_ = data.SelectedItem;
    items_ = data.Items;
    if (control != nullptr) {
        control->SetCanDelete(false);
        control->SetIsDocEditable(false);
        control->RotateVisible = false;
    }
    if (pageBase_) {
        if (NavigationFrame* frame = pageBase_->Frame()) {
            frame->SetBackButtonVisible(true);
        }
        pageBase_->UpdateTitleBar();
    }
}

// Takes the control from the view model, which keeps it until the last step, so the calls before
// that still find it.
void ViewerPageBase::navigatedFrom() {
    if (Control* control = viewModel_->ControlViewModel()) {
        control->OnNavigatedFrom();  // saves the play position, the standard pointer, timer stopped
        Unsubscribe(*control);
    }
    if (pageBase_) {
        pageBase_->OnNavigatedFrom();  // the view model's OnNavigatedFrom
    }
    viewModel_->ControlViewModel_PreMediaChangedHandler();  // the stream of a file still downloading
    viewModel_->SetControlViewModel(nullptr);
}

void ViewerPageBase::onLoaded() {
    // Without a viewer loaded_ stays false, so a later call can still do the work.
    if (loaded_ || !viewer_) {
        return;
    }
    loaded_ = true;
    // Subscribed before LoadItems, so errors raised while loading are reported. The signed type
    // leaves -1 free for "no subscription".
    viewerErrorToken_ = static_cast<std::int64_t>(
        viewer_->ErrorHandler.Add([this](Viewer&, const std::exception_ptr& error) { ErrorHandler(error); }));
    viewModel_->LoadItems(items_, selectedItem_);
}

// Can be called repeatedly: the token is reset, so a second call removes nothing.
void ViewerPageBase::onUnloaded() {
    if (viewer_ && viewerErrorToken_ >= 0) {
        viewer_->ErrorHandler.Remove(static_cast<std::uint64_t>(viewerErrorToken_));
    }
    viewerErrorToken_ = -1;
    loaded_ = false;
}

// Reports the request as handled even when there is no page base to go back.
bool ViewerPageBase::backRequested() {
    if (auto* control = qobject_cast<Orvel::UI::Controls::ViewerControl::ViewerControl*>(viewer_.data())) {
        control->GoBack();
    }
    GoBack();
    return true;
}

void ViewerPageBase::onTitleBarVisibilityChanged(bool visible, const QVariant& themeTextColor) {
    // While the title bar is hidden the buttons are white and the theme colour is ignored.
    const QColor colour = visible ? themeTextColor.value<QColor>() : QColor(Qt::white);
    if (colour == titleBarButtonForeground_) {
        return;
    }
    titleBarButtonForeground_ = colour;
    emit titleBarButtonForegroundChanged();
}

void ViewerPageBase::Unsubscribe(Control& control) {
    if (controlTokens_.size() == 2) {
        control.NavigateBackHandler.Remove(controlTokens_[0]);
        control.ErrorOccured.Remove(controlTokens_[1]);
    }
    // Emptying the list is what lets the next navigatedTo subscribe again.
    controlTokens_.clear();
}

void ViewerPageBase::ControlViewModel_NavigateBackHandler() { GoBack(); }

void ViewerPageBase::ErrorHandler(std::exception_ptr error) { viewModel_->OnError(error, false, "ErrorHandler"); }

void ViewerPageBase::GoBack() {
    if (pageBase_) {
        pageBase_->GoBack();  // the frame goes back when it can
    }
}

}  // namespace Rivulo::Views
