/*
 * Holds the picker's two handlers under a mutex and passes the source's answer on to them, while
 * the desktop itself supplies a null source.
 */
#include "platform/casting/Casting.h"

namespace Rivulo::Platform::Casting {

std::shared_ptr<ICastingDeviceSource> SystemCastingSource() { return nullptr; }

bool IsCastingSupported(const ICastingDeviceSource* source) { return source != nullptr; }

void CastingDevicePicker::SetCastingDeviceSelected(SelectedHandler handler) {
    std::lock_guard lock(mutex_);
    selected_ = std::move(handler);
}

void CastingDevicePicker::SetCastingDevicePickerDismissed(DismissedHandler handler) {
    std::lock_guard lock(mutex_);
    dismissed_ = std::move(handler);
}

// Dereferences the source unchecked, so a picker needs a non-null one; test with
// IsCastingSupported first.
void CastingDevicePicker::Show() { source_->ShowPicker(source_->Devices(Filter.SupportsVideo)); }

void CastingDevicePicker::Select(const CastingDevice& device) {
    // Copied under the lock and called outside it, so a handler may set handlers again without
    // deadlocking.
    SelectedHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = selected_;
    }
    if (handler) handler(device);
}

void CastingDevicePicker::Dismiss() {
    DismissedHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = dismissed_;
    }
    if (handler) handler();
}

}  // namespace Rivulo::Platform::Casting
