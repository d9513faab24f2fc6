/*
 * Works out what a backdrop effect shows: the item to capture, the rectangle of it that lies
 * behind the control, and the tint. ResolveSource picks the item and follows its moves, and
 * UpdateSourceRect maps the control into it. Change signals are sent only when a value differs,
 * apart from the one for a destroyed source.
 */
#include "lib/ui/controls/BackDrop.h"

#include <QtGlobal>

#include <algorithm>

namespace Orvel::UI::UWP::Controls {

int ClampTintAlpha(int value) { return std::clamp(value, 0, 255); }

QColor BackDropEffectColor(const QColor& tint, int alpha) {
    // The tint's own alpha is replaced, not multiplied.
    QColor color = tint.toRgb();
    color.setAlpha(ClampTintAlpha(alpha));
    return color;
}

BackDrop::BackDrop(QQuickItem* parent) : TemplatedControl(parent) {}

void BackDrop::SetBlurAmount(double value) {
    if (blurAmount_ == value) {
        return;
    }
    blurAmount_ = value;
    emit blurAmountChanged();
}

void BackDrop::SetTintColor(const QColor& value) {
    if (tintColor_ == value) {
        return;
    }
    tintColor_ = value;
    emit tintColorChanged();
    UpdateEffectColor();
}

void BackDrop::SetTintAlpha(int value) {
    // Clamping comes before the comparison, so setting 300 over 255 is no change.
    value = ClampTintAlpha(value);
    if (tintAlpha_ == value) {
        return;
    }
    tintAlpha_ = value;
    emit tintAlphaChanged();
    UpdateEffectColor();
}

void BackDrop::SetSaturationIntensity(double value) {
    if (saturation_ == value) {
        return;
    }
    saturation_ = value;
    emit saturationIntensityChanged();
}

void BackDrop::UpdateEffectColor() {
    const QColor color = BackDropEffectColor(tintColor_, tintAlpha_);
    if (color == effectColor_) {
        return;
    }
    effectColor_ = color;
    emit effectColorChanged();
}

void BackDrop::SetBackdropSource(QQuickItem* source) {
    // Kept apart from the pointer, which turns null when the item is destroyed: a source that was
    // set and then died does not fall back to the sibling.
    sourceSet_ = source != nullptr;
    explicitSource_ = source;
    ResolveSource();
}

void BackDrop::componentComplete() {
    TemplatedControl::componentComplete();
    ResolveSource();
}

void BackDrop::itemChange(ItemChange change, const ItemChangeData& data) {
    TemplatedControl::itemChange(change, data);
    // Earlier parent changes can wait, since componentComplete resolves the source anyway.
    if (change == ItemParentHasChanged && isComponentComplete()) {
        ResolveSource();
    }
}

void BackDrop::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    TemplatedControl::geometryChange(newGeometry, oldGeometry);
    UpdateSourceRect();
}

void BackDrop::ResolveSource() {
    QQuickItem* source = explicitSource_;
    if (!sourceSet_ && parentItem() != nullptr) {
        // The sibling painted just below: the last one before the control in stacking order.
        source = nullptr;
        const QList<QQuickItem*> siblings = parentItem()->childItems();
        const qsizetype own = siblings.indexOf(this);
        // With children page, a hidden item and this control, own is 2: the hidden item at 1 is
        // skipped and the page at 0 is taken. A first child finds nothing.
        for (qsizetype i = own - 1; i >= 0; --i) {
            if (siblings[i]->isVisible()) {
                source = siblings[i];
                break;
            }
        }
    }
    if (source != nullptr && (source == this || source->isAncestorOf(this))) {
        qWarning("BackDrop: the backdrop source contains the control itself; nothing is shown");
        source = nullptr;
    }
    if (source == source_) {
        // The same source can still need a new rectangle, for instance after the control changed
        // its parent.
        UpdateSourceRect();
        return;
    }
    // This also cuts the old source's destroyed handler, which would otherwise clear the new
    // source.
    for (QMetaObject::Connection& c : sourceMoves_) {
        disconnect(c);
    }
    source_ = source;
    if (source_ != nullptr) {
        sourceMoves_[0] = connect(source_, &QQuickItem::xChanged, this, &BackDrop::UpdateSourceRect);
        sourceMoves_[1] = connect(source_, &QQuickItem::yChanged, this, &BackDrop::UpdateSourceRect);
        sourceMoves_[2] = connect(source_, &QQuickItem::parentChanged, this, &BackDrop::UpdateSourceRect);
        // A QPointer clears itself silently, so this handler empties the rectangle and tells the
        // bindings.
        sourceMoves_[3] = connect(source_, &QObject::destroyed, this, [this] {
            source_ = nullptr;
            UpdateSourceRect();
            emit backdropSourceChanged();
        });
    }
    emit backdropSourceChanged();
    UpdateSourceRect();
}

void BackDrop::UpdateSourceRect() {
    // For siblings without scaling, a 100x50 control at (30, 40) over a source at (10, 0) gives
    // the rectangle (20, 40, 100, 50).
    const QRectF rect = source_ != nullptr ? mapRectToItem(source_, QRectF(0, 0, width(), height())) : QRectF();
    if (rect == sourceRect_) {
        return;
    }
    sourceRect_ = rect;
    emit sourceRectChanged();
}

}  // namespace Orvel::UI::UWP::Controls
