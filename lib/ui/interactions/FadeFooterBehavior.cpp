/*
 * Finds the list and its footer, connects to the properties that affect the fade, and recomputes
 * the footer's opacity on each change. Two sets of connections are kept: retries_ lasts from
 * attach to detach and repeats a set-up that has not succeeded, while watches_ is rebuilt by each
 * Initialize that gets past the item check. initialized_ tells the two phases apart. A footer the
 * list makes late comes in through UpdateOpacity, which then starts the set-up again.
 */
#include "lib/ui/interactions/FadeFooterBehavior.h"

#include <QQuickWindow>

#include "lib/ui/interactions/TextInputKeys.h"

namespace Orvel::UI::UWP::Interactions {

namespace {

// Tested by class name, as QQuickFlickable has no public C++ header.
bool IsFlickable(const QQuickItem* item) { return item->inherits("QQuickFlickable"); }

// Depth first: a match deep in the first child wins over the second child itself.
QQuickItem* FindFlickable(QQuickItem* root) {
    if (IsFlickable(root)) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = FindFlickable(child)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

void FadeFooterBehavior::SetFooterElement(QQuickItem* footer) {
    if (footer_ == footer) {
        return;
    }
    // The footer being let go would otherwise stay at whatever opacity the last scroll gave it.
    if (footer_ != nullptr) {
        footer_->setOpacity(1.0);
    }
    footer_ = footer;
    emit footerElementChanged();
    if (AssociatedObject() != nullptr) {
        // Reset first, so that if this set-up fails the retries are active again. A null footer
        // makes Initialize fall back to the list's own.
        initialized_ = false;
        Initialize();
    }
}

void FadeFooterBehavior::OnAttached() {
    auto* item = AssociatedAs<QQuickItem>();
    // The connections stay after success; the flag then makes them do nothing.
    auto retry = [this] {
        if (!initialized_) {
            Initialize();
        }
    };
    retries_ << connect(item, &QQuickItem::windowChanged, this, retry);
    retries_ << connect(item, &QQuickItem::widthChanged, this, retry);
    retries_ << connect(item, &QQuickItem::heightChanged, this, retry);
    Initialize();
}

void FadeFooterBehavior::OnDetaching() {
    Disconnect(retries_);
    // While the item is being destroyed only the connections are dropped and the footer is not
    // touched.
    if (!IsAssociatedObjectDestroying()) {
        Uninitialize();
    } else {
        Disconnect(watches_);
    }
}

bool FadeFooterBehavior::Initialize() {
    auto* item = AssociatedAs<QQuickItem>();
    if (item == nullptr) {
        return false;
    }
    // Dropping the old connections first lets this run repeatedly without UpdateOpacity being
    // called twice per change.
    Disconnect(watches_);
    if (list_ == nullptr) {
        list_ = FindFlickable(item);
    }
    if (list_ == nullptr) {
        return false;
    }
    if (footer_ == nullptr) {
        footer_ = list_->property("footerItem").value<QQuickItem*>();
        if (footer_ != nullptr) {
            emit footerElementChanged();
        }
    }
    // A ListView makes its footer item later than itself: look again when it does.
    if (list_->metaObject()->indexOfSignal("footerItemChanged()") >= 0) {
        watches_ << connect(list_, SIGNAL(footerItemChanged()), this, SLOT(UpdateOpacity()));
    }
    if (footer_ == nullptr) {
        return false;
    }
    for (const char* signal : {SIGNAL(contentYChanged()), SIGNAL(contentHeightChanged()), SIGNAL(originYChanged())}) {
        watches_ << connect(list_, signal, this, SLOT(UpdateOpacity()));
    }
    watches_ << connect(list_, &QQuickItem::heightChanged, this, &FadeFooterBehavior::UpdateOpacity);
    watches_ << connect(footer_, &QQuickItem::heightChanged, this, &FadeFooterBehavior::UpdateOpacity);
    initialized_ = true;
    UpdateOpacity();
    return true;
}

void FadeFooterBehavior::Uninitialize() {
    Disconnect(watches_);
    initialized_ = false;
    if (footer_ != nullptr) {
        footer_->setOpacity(1.0);
    }
}

void FadeFooterBehavior::UpdateOpacity() {
    if (list_ == nullptr) {
        return;
    }
    // Reached from footerItemChanged while there is no footer yet; a successful Initialize calls
    // back here with footer_ set.
    if (footer_ == nullptr) {
        if (!initialized_) {
            Initialize();
        }
        return;
    }
    // originY can move away from 0 as a ListView changes its content, so contentY alone is not the
    // distance scrolled: contentY 300 with originY -100 is 400.
    const double offset = list_->property("contentY").toDouble() - list_->property("originY").toDouble();
    footer_->setOpacity(FooterOpacity(footer_->height(), list_->property("contentHeight").toDouble(), list_->height(),
                                      offset));
}

void FadeFooterBehavior::Disconnect(QList<QMetaObject::Connection>& connections) {
    for (const QMetaObject::Connection& connection : connections) {
        disconnect(connection);
    }
    connections.clear();
}

}  // namespace Orvel::UI::UWP::Interactions
