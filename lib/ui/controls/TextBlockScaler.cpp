/*
 * Fits a Text into the scaler by trying font sizes downwards and measuring each one on the live
 * item. Setting the content picks the Text to scale and listens to its text. Changes of content,
 * size, limits or text only request a polish, so several of them before a frame lead to one
 * search, run from updatePolish.
 */
#include "lib/ui/controls/TextBlockScaler.h"

#include <QFont>
#include <QtQml/qqml.h>

#include <cmath>
#include <vector>

namespace Orvel::UI::UWP::Controls {

namespace {
constexpr int NoWrap = 0;         // Text.NoWrap
constexpr int FixedHeight = 1;    // Text.FixedHeight

// A Text is recognised by two of its properties, because its C++ class is private to Qt Quick.
bool IsText(const QQuickItem* item) {
    return item != nullptr && item->metaObject()->indexOfProperty("wrapMode") >= 0 &&
           item->metaObject()->indexOfProperty("lineHeightMode") >= 0;
}
bool Wraps(const QQuickItem* item) { return item->property("wrapMode").toInt() != NoWrap; }
}  // namespace

// Equal sizes do not fit: a text 100 wide in a space 100 wide is still too large.
bool IsFit(QSizeF desired, QSizeF available) {
    return available.height() - desired.height() > 0 && available.width() - desired.width() > 0;
}

std::optional<double> ScaleFont(double maxFontSize, double minFontSize, QSizeF available,
                                const std::function<QSizeF(double)>& applyAndMeasure) {
    std::optional<double> applied;
    // With max 12 and min 10 the sizes tried are 12 and 11; if neither fits, 11 is returned and
    // stays applied.
    for (double size = maxFontSize; size > minFontSize; size -= 1) {
        applied = size;
        if (IsFit(applyAndMeasure(size), available)) {
            break;
        }
    }
    return applied;
}

void TextBlockScalerAttached::SetIsScalable(bool value) {
    if (scalable_ != value) {
        scalable_ = value;
        emit isScalableChanged();
    }
}

TextBlockScaler::TextBlockScaler(QQuickItem* parent) : QQuickItem(parent) {}

bool TextBlockScaler::GetIsScalable(QObject* object) {
    // Passing false avoids creating an attached object on every item the search visits; an item
    // without one counts as not scalable.
    auto* attached = qobject_cast<TextBlockScalerAttached*>(qmlAttachedPropertiesObject<TextBlockScaler>(object, false));
    return attached != nullptr && attached->IsScalable();
}

void TextBlockScaler::SetContent(QQuickItem* value) {
    if (content_ == value) {
        return;
    }
    content_ = value;
    if (content_ != nullptr) {
        content_->setParentItem(this);
        content_->setWidth(width());
    }
    FindTextBlock();
    emit contentChanged();
    polish();
}

void TextBlockScaler::FindTextBlock() {
    if (content_ == nullptr) {
        return;
    }
    QQuickItem* found = nullptr;
    // A wrapping Text as the content needs no isScalable mark. If the content does not wrap, its
    // own mark is ignored and only descendants are considered.
    if (IsText(content_) && Wraps(content_)) {
        found = content_;
    } else {
        std::vector<QQuickItem*> pending{content_};
        while (!pending.empty() && found == nullptr) {
            QQuickItem* item = pending.back();
            pending.pop_back();
            if (item != content_ && IsText(item) && GetIsScalable(item)) {
                found = item;
                break;
            }
            const QList<QQuickItem*> children = item->childItems();
            // Reversed so that the first child is popped first, which makes the first marked Text
            // in document order win.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                pending.push_back(*it);
            }
        }
    }
    // Without this a replaced Text would go on requesting polishes.
    if (textBlock_ != nullptr) {
        disconnect(textBlock_, nullptr, this, nullptr);
    }
    textBlock_ = found;
    if (textBlock_ != nullptr) {
        // The string form connects by signature at run time, so the Text's private type is not
        // needed.
        connect(textBlock_, SIGNAL(textChanged(QString)), this, SLOT(onTextChanged()));
    }
}

void TextBlockScaler::SetMaxFontSize(double value) {
    if (maxFontSize_ != value) {
        maxFontSize_ = value;
        emit maxFontSizeChanged();
        polish();
    }
}

void TextBlockScaler::SetMinFontSize(double value) {
    if (minFontSize_ != value) {
        minFontSize_ = value;
        emit minFontSizeChanged();
        polish();
    }
}

void TextBlockScaler::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A mere move changes nothing about the fit and is ignored.
    if (newGeometry.size() != oldGeometry.size()) {
        if (content_ != nullptr) {
            content_->setWidth(newGeometry.width());
        }
        polish();
    }
}

void TextBlockScaler::updatePolish() {
    AdjustTextBlockFont();
}

void TextBlockScaler::AdjustTextBlockFont() {
    // Wrapping is checked on each run, since a marked descendant is picked without regard to its
    // wrapMode.
    if (textBlock_ == nullptr || !Wraps(textBlock_)) {
        return;
    }
    QQuickItem* text = textBlock_;
    const bool fixedLines = text->property("lineHeightMode").toInt() == FixedHeight;
    const QSizeF available = size();
    // The width comes first: it decides where lines break, and so the content height measured
    // below.
    text->setWidth(available.width());
    ScaleFont(maxFontSize_, minFontSize_, available, [&](double size) {
        QFont font = text->property("font").value<QFont>();
        // Pixel sizes are whole, so 12.5 is applied as 12.
        font.setPixelSize(static_cast<int>(size));
        text->setProperty("font", font);
        if (fixedLines) {
            // A fixed line height does not follow the font, so it is lowered along with it (22 for
            // size 20); otherwise the measured height would not shrink.
            text->setProperty("lineHeight", size + 2);
        }
        return QSizeF(text->property("contentWidth").toDouble(), text->property("contentHeight").toDouble());
    });
}

}  // namespace Orvel::UI::UWP::Controls
