/*
 * Splits the width of one item between a pane and a content child. A setter that gets a new value
 * stores it, runs Layout and only then emits its signal, so listeners read geometry that already
 * matches; a resize takes the same path without a signal. Layout holds no rule of its own: it
 * passes the stored values to SplitPaneLayout, a pure function, and applies the result to
 * whichever children are set.
 */
#include "lib/ui/controls/SplitViewHost.h"

#include <algorithm>
#include <cmath>

namespace Orvel::UI::UWP::Controls {

namespace {
double Length(double value) { return std::isfinite(value) ? std::max(0.0, value) : 0.0; }
}  // namespace

// With width 1000, open length 320 and compact length 48, CompactOverlay open gives pane 320,
// content at 48 and 952 wide; CompactInline open gives 320, 320 and 680; closed, both give 48, 48
// and 952.
SplitPanePlacement SplitPaneLayout(SplitViewDisplayMode mode, bool open, double openPaneLength, double compactPaneLength, double width) {
    const double whole = Length(width);
    const double compact = IsCompactMode(mode) ? std::min(Length(compactPaneLength), whole) : 0.0;
    const double pane = open ? std::min(Length(openPaneLength), whole) : compact;
    // Inline panes push the content aside; overlay panes leave it at the compact strip.
    const bool inlinePane = mode == SplitViewDisplayMode::Inline || mode == SplitViewDisplayMode::CompactInline;
    const double contentX = inlinePane ? pane : compact;
    return {pane, contentX, whole - contentX};
}

SplitViewHost::SplitViewHost(QQuickItem* parent) : QQuickItem(parent) {}

void SplitViewHost::SetIsPaneOpen(bool open) {
    if (open != open_) {
        open_ = open;
        Layout();
        emit isPaneOpenChanged();
    }
}

void SplitViewHost::SetDisplayModeValue(int mode) {
    // QML may pass any int, so it is brought to the nearest mode before the cast: 7 becomes
    // CompactInline, -1 Overlay.
    const auto value = static_cast<SplitViewDisplayMode>(std::clamp(mode, 0, 3));
    if (value != mode_) {
        mode_ = value;
        Layout();
        emit layoutChanged();
    }
}

void SplitViewHost::SetOpenPaneLength(double value) {
    if (value != openLength_) {
        openLength_ = value;
        Layout();
        emit layoutChanged();
    }
}

void SplitViewHost::SetCompactPaneLength(double value) {
    if (value != compactLength_) {
        compactLength_ = value;
        Layout();
        emit layoutChanged();
    }
}

void SplitViewHost::SetPane(QQuickItem* pane) {
    if (pane != pane_) {
        pane_ = pane;
        if (pane_ != nullptr) {
            pane_->setParentItem(this);
            // Keeps the pane above a content item at the default z of 0, whichever of the two was
            // set first.
            pane_->setZ(1);
            pane_->setClip(true);
        }
        Layout();
        emit layoutChanged();
    }
}

void SplitViewHost::SetContent(QQuickItem* content) {
    if (content != content_) {
        content_ = content;
        if (content_ != nullptr) {
            content_->setParentItem(this);
        }
        Layout();
        emit layoutChanged();
    }
}

SplitViewHost* SplitViewHost::Find(QQuickItem* item) {
    // Starts at the parent, so a SplitViewHost passed in finds an outer host, not itself.
    for (QQuickItem* at = item != nullptr ? item->parentItem() : nullptr; at != nullptr; at = at->parentItem()) {
        if (auto* host = qobject_cast<SplitViewHost*>(at)) {
            return host;
        }
    }
    return nullptr;
}

void SplitViewHost::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    Layout();
}

void SplitViewHost::Layout() {
    const SplitPanePlacement placement = SplitPaneLayout(mode_, open_, openLength_, compactLength_, width());
    if (pane_ != nullptr) {
        pane_->setPosition({0, 0});
        pane_->setSize({placement.PaneWidth, height()});
        pane_->setVisible(placement.PaneWidth > 0);
    }
    if (content_ != nullptr) {
        content_->setPosition({placement.ContentX, 0});
        content_->setSize({placement.ContentWidth, height()});
    }
}

}  // namespace Orvel::UI::UWP::Controls
