/*
 * Keeps one child item under the associated item, matched to its size and carrying the clamped
 * opacity. Attaching records the item, hooks its size signals and builds the child if the
 * behaviour is already enabled; later changes of isEnabled go through Enable and Disable. Without
 * support, OnAttached returns before it records the item, so Enable has nothing to build on.
 */
#include "lib/ui/interactions/HostBackDropBehavior.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Orvel::UI::UWP::Interactions {

namespace {
std::optional<bool> forcedSupport;
}  // namespace

float ClampBackdropOpacity(double value) {
    const float single = static_cast<float>(value);
    // NaN needs its own test because every comparison with it is false, so min and max would hand
    // it through. Otherwise 1.7 gives 1 and -0.2 gives 0.
    return std::isnan(single) ? 0.0f : std::min(std::max(single, 0.0f), 1.0f);
}

bool HostBackDropBehavior::IsHostBackdropSupported() {
    // No Linux desktop lends an application the blurred desktop behind its window.
    return forcedSupport.value_or(false);
}

void HostBackDropBehavior::ForceHostBackdropSupportForTesting(std::optional<bool> supported) { forcedSupport = supported; }

void HostBackDropBehavior::SetOpacity(double value) {
    if (opacity_ == value) {
        return;
    }
    // The raw value is kept: after setting 1.7 the property reads 1.7 while the visual gets 1.
    opacity_ = value;
    if (dest_ != nullptr) {
        dest_->setOpacity(ClampBackdropOpacity(value));
    }
    emit opacityChanged();
}

void HostBackDropBehavior::SetIsEnabled(bool value) {
    if (enabled_ == value) {
        return;
    }
    enabled_ = value;
    if (value) {
        Enable();
    } else {
        Disable();
    }
    emit isEnabledChanged();
}

void HostBackDropBehavior::OnAttached() {
    if (!IsHostBackdropSupported()) {
        return;
    }
    root_ = AssociatedAs<QQuickItem>();
    widthHook_ = connect(root_, &QQuickItem::widthChanged, this, &HostBackDropBehavior::OnSizeChanged);
    heightHook_ = connect(root_, &QQuickItem::heightChanged, this, &HostBackDropBehavior::OnSizeChanged);
    if (enabled_) {
        SetupDestinationEffect();
    }
}

void HostBackDropBehavior::OnDetaching() {
    if (!IsHostBackdropSupported()) {
        return;
    }
    disconnect(widthHook_);
    disconnect(heightHook_);
}

void HostBackDropBehavior::OnSizeChanged() {
    if (dest_ != nullptr && root_ != nullptr) {
        dest_->setSize(QSizeF(static_cast<float>(root_->width()), static_cast<float>(root_->height())));
    }
}

void HostBackDropBehavior::SetupDestinationEffect() {
    auto* visual = new QQuickItem(root_);
    visual->setObjectName(QStringLiteral("HostBackdropVisual"));
    // A child with negative z is drawn beneath its parent's own content, and the lowest float also
    // puts it below siblings.
    visual->setZ(-std::numeric_limits<float>::max());
    visual->setOpacity(ClampBackdropOpacity(opacity_));
    // Must be set before the call below, which does nothing while dest_ is null.
    dest_ = visual;
    OnSizeChanged();
}

void HostBackDropBehavior::Enable() {
    if (root_ != nullptr && dest_ == nullptr) {
        SetupDestinationEffect();
    }
}

void HostBackDropBehavior::Disable() {
    if (dest_ != nullptr) {
        QQuickItem* visual = dest_;
        // Cleared first, so that Enable can build a new visual before the deferred deletion of
        // this one has run.
        dest_ = nullptr;
        visual->setParentItem(nullptr);
        visual->deleteLater();
    }
}

}  // namespace Orvel::UI::UWP::Interactions
