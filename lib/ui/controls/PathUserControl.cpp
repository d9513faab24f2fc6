/*
 * Rebuilds a row of buttons from scratch whenever its inputs change. Update deletes the old
 * buttons, makes and measures one per item, passes the widths to FitPathButtons, then shows and
 * positions the ones it placed. Tags travel on the buttons as a property, so a click needs no
 * lookup in the item list. Flags hold Update back until the component is complete and stop it from
 * re-entering itself.
 */
#include "lib/ui/controls/PathUserControl.h"

#include <QQmlContext>
#include <QQmlEngine>

#include <algorithm>
#include <numeric>
#include <utility>

#include "lib/ui/controls/PathButtonsFit.h"

namespace Orvel::UI::Helper::Controls {

PathUserControl::PathUserControl(QQuickItem* parent) : QQuickItem(parent) {}

// Assigning an equal list still rebuilds the row and signals, unlike setting the same template
// again.
void PathUserControl::SetItemSource(const QVariantList& items) {
    items_ = items;
    Update();
    emit itemSourceChanged();
}

void PathUserControl::SetButtonTemplate(QQmlComponent* component) {
    if (component != template_) {
        template_ = component;
        Update();
        emit buttonTemplateChanged();
    }
}

void PathUserControl::componentComplete() {
    QQuickItem::componentComplete();
    // Properties assigned while QML builds the control reach Update before this and return early;
    // the call below makes the first row.
    loaded_ = true;
    Update();
}

void PathUserControl::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) {
        // A width that follows the implicit one changes inside Update: fit again after it.
        if (updating_) {
            widthChangedWhileUpdating_ = true;
        } else {
            Update();
        }
    }
}

std::vector<QQuickItem*> PathUserControl::Buttons() const {
    std::vector<QQuickItem*> shown;
    for (const QPointer<QQuickItem>& button : buttons_) {
        if (button != nullptr && button->isVisible()) {
            shown.push_back(button);
        }
    }
    // Creation order is not display order: the ellipsis is made last but stands second.
    std::sort(shown.begin(), shown.end(), [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
    return shown;
}

QQuickItem* PathUserControl::MakeButton(const QString& name, const QVariant& tag, bool first, bool last) {
    QQmlContext* context = template_->creationContext() != nullptr ? template_->creationContext() : qmlContext(this);
    // The two-step creation lets the text, tag and parent be set before completeCreate() finishes
    // the bindings and runs the completion handlers.
    QObject* object = template_->beginCreate(context);
    auto* button = qobject_cast<QQuickItem*>(object);
    if (button == nullptr) {
        delete object;
        return nullptr;
    }
    button->setProperty("text", name);
    button->setProperty("pathTag", tag);
    // Setting an undeclared name would add a dynamic property, so the declaration is checked
    // first; isLastPiece relies on the same check.
    if (button->metaObject()->indexOfProperty("isFirstPiece") >= 0) {
        button->setProperty("isFirstPiece", first);
        button->setProperty("isLastPiece", last);
    }
    button->setParentItem(this);
    template_->completeCreate();
    // Keeps the QML engine from collecting the button; Update deletes it.
    QQmlEngine::setObjectOwnership(button, QQmlEngine::CppOwnership);
    connect(button, SIGNAL(clicked()), this, SLOT(OnButtonClicked()));
    buttons_.emplace_back(button);
    return button;
}

void PathUserControl::Update() {
    if (!loaded_ || updating_) {
        return;
    }
    updating_ = true;
    for (const QPointer<QQuickItem>& button : buttons_) {
        delete button.data();
    }
    buttons_.clear();
    if (template_ == nullptr || items_.isEmpty()) {
        setImplicitSize(0, 0);
        updating_ = false;
        return;
    }
    std::vector<QQuickItem*> made;
    std::vector<double> widths;
    double height = 0;
    for (qsizetype i = 0; i < items_.size(); ++i) {
        const QVariantMap item = items_[i].toMap();
        QQuickItem* button = MakeButton(item.value("name").toString(), item.value("tag"), i == 0, i == items_.size() - 1);
        // A button that failed to create keeps its slot as null with width 0, so indices in made
        // still match items_ and the indices in fit.Placed.
        made.push_back(button);
        widths.push_back(button != nullptr ? button->implicitWidth() : 0.0);
        height = std::max(height, button != nullptr ? button->implicitHeight() : 0.0);
    }
    QQuickItem* ellipsis = items_.size() > 2 ? MakeButton(QStringLiteral("..."), {}, false, false) : nullptr;
    const double ellipsisWidth = ellipsis != nullptr ? ellipsis->implicitWidth() : 0.0;
    const PathButtonsFit fit = FitPathButtons(widths, ellipsisWidth, width());

    // All buttons start hidden, so those missing from fit.Placed stay hidden. With natural widths
    // 50, 60, 70, 40, an ellipsis of 20 and a control 150 wide, the shown buttons end up at x = 0,
    // 50 and 70.
    for (QQuickItem* button : made) {
        if (button != nullptr) {
            button->setVisible(false);
        }
    }
    if (ellipsis != nullptr) {
        ellipsis->setVisible(false);
    }
    double x = 0;
    for (size_t i = 0; i < fit.Placed.size(); ++i) {
        QQuickItem* button = fit.Placed[i] == kEllipsis ? ellipsis : made[fit.Placed[i]];
        if (button == nullptr) {
            continue;
        }
        if (fit.Placed[i] == kEllipsis && fit.EllipsisItem >= 0) {
            button->setProperty("pathTag", items_[fit.EllipsisItem].toMap().value("tag"));
        }
        button->setVisible(true);
        button->setPosition({x, 0});
        button->setSize({fit.Widths[i], height});
        x += fit.Widths[i];
    }
    // From here the flag can only mean that setImplicitSize changed the width, which happens when
    // the control follows its implicit width. The row was fitted to the old width, so it is built
    // once more. That pass ends the cycle when the buttons measure the same, because the natural
    // sum does not depend on the fitted width.
    widthChangedWhileUpdating_ = false;
    setImplicitSize(std::accumulate(widths.begin(), widths.end(), 0.0), height);
    updating_ = false;
    if (std::exchange(widthChangedWhileUpdating_, false)) {
        Update();
    }
}

void PathUserControl::OnButtonClicked() {
    if (auto* button = qobject_cast<QQuickItem*>(sender())) {
        emit itemClick(button->property("pathTag"));
    }
}

}  // namespace Orvel::UI::Helper::Controls
