// ViewerControlViewModelBase: pictures (rotation, the slide show), print requests and what a share
// offers of the current item.

#include <filesystem>

#include "viewer/helper/ImageItem.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/rules/ViewerControlRules.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
using Rivulo::Platform::Task;

// The canRotate_ flag is only one condition here, so this can be false while the flag is true, for
// example during a slide show or for a path the rules reject.
bool ViewerControlViewModelBase::CanRotate() const {
    return isImages_ && canRotate_ && !isSlideShow_ && RotateVisible && selectedItem_ && selectedItem_->Item() &&
           Rules::IsRotatablePath(selectedItem_->Item()->Path());
}

void ViewerControlViewModelBase::SetCanRotate(bool value) {
    if (canRotate_ == value) return;
    canRotate_ = value;
    OnPropertyChanged("CanRotate");
}

void ViewerControlViewModelBase::RotateImage(bool clockwise) {
    if (!canRotate_) return;  // no picture list, or a rotation still runs
    // Cleared before the coroutine starts, so a second call made during a rotation returns at the
    // check above. RotateAndRelease sets it again.
    canRotate_ = false;
    auto work = RotateAndRelease(clockwise);
    // The copy must be taken before work is moved into FireAndForget.
    pendingRotation_ = work;
    Rivulo::Platform::FireAndForget(std::move(work), [](std::exception_ptr) {});  // reported inside
}

Task<void> ViewerControlViewModelBase::RotateAndRelease(bool clockwise) {
    // Both locals are taken before the first suspension. The selection may change while the
    // rotation runs, and the refresh below must reach the item that was selected at the start;
    // alive tells afterwards whether the view model still exists.
    const std::shared_ptr<Alive> alive = alive_;
    const ViewerItemPtr item = selectedItem_;
    std::exception_ptr failure;
    try {
        co_await RotateImageAsync(clockwise);
        if (item && item->Item()) {
            item->Item()->RefreshLabels();
            item->Item()->UpdateThumbnailAsync();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Members may be touched only after this test, which is why the catch block just stores the
    // exception instead of calling OnError itself.
    if (!alive->alive.load()) co_return;
    if (failure) OnError(failure);
    // Reached after success and failure alike, so a failed rotation does not block the next one.
    canRotate_ = true;
}

Task<void> ViewerControlViewModelBase::RotateImageAsync(bool clockwise) {
    // The cast gives null for an empty selection or another item type, and the task then completes
    // without rotating anything.
    if (auto* image = dynamic_cast<ImageItem*>(selectedItem_.get())) co_await image->Rotate(clockwise);
}

void ViewerControlViewModelBase::SetCanSlideShow(bool value) { SetFlag(canSlideShow_, value, "CanSlideShow"); }

void ViewerControlViewModelBase::SlideShow() {
    SetFlag(isSlideShow_, true, "IsSlideShow");
    slideShowTimer_.Start();
    GrabDisplay();
}

void ViewerControlViewModelBase::StopSlideShow() {
    // Read before the flag and the timer are reset, since afterwards it would be false. It keeps a
    // call without a running slide show from releasing the display.
    const bool running = isSlideShow_ || slideShowTimer_.IsEnabled();
    SetFlag(isSlideShow_, false, "IsSlideShow");
    slideShowTimer_.Stop();
    // A video that plays keeps its own hold on the screen.
    if (running && !(isVideos_ && !isPausedOrStopped_)) ReleaseDisplay();
}

void ViewerControlViewModelBase::OnDataRequested(DataRequest& request) {
    if (!selectedItem_ || !selectedItem_->Item()) return;
    try {
        const ItemPtr item = selectedItem_->Item();
        request.Title = item->Name();
        // The extension keeps its dot: "a.jpg" adds ".jpg", and a name without an extension adds
        // an empty string.
        request.FileTypes.push_back(std::filesystem::path(item->Name()).extension().string());
        request.Description = item->Path();
        // The provider can run long after this method returns, so it captures the item itself, and
        // a later change of selection does not alter what is shared. The raw this is used only
        // once alive confirms the view model; otherwise the request gets a completed task and no
        // data.
        request.StorageItemsProvider = [this, alive = alive_, item](std::shared_ptr<DataProviderRequest> files) -> Task<void> {
            if (!alive->alive.load()) return Rivulo::Platform::CompletedTask();
            return OnDeferredFilesRequestedHandler(std::move(files), item);
        };
    } catch (...) {
        OnError(std::current_exception());
    }
}

Task<void> ViewerControlViewModelBase::OnDeferredFilesRequestedHandler(std::shared_ptr<DataProviderRequest> request,
                                                                       ItemPtr item) {
    const std::shared_ptr<Alive> alive = alive_;
    // Taken before the first co_await, because the file arrives only after this coroutine may have
    // suspended.
    request->GetDeferral();
    std::exception_ptr failure;
    try {
        std::vector<std::filesystem::path> files;
        const auto file = co_await item->GetFileAsync();
        // An empty path is not an error: the request then receives an empty list.
        if (!file.empty()) files.push_back(file);
        request->SetData(std::move(files));
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the error report needs the view model. The deferral is completed through request, which
    // this coroutine holds itself, so that also happens when the view model is gone.
    if (failure && alive->alive.load()) OnError(failure);
    request->CompleteDeferral();
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
