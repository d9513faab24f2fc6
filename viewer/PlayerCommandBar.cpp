/*
 * Recolours the command bar's buttons when its visual state changes. Once the template is applied,
 * the bar installs a custom state manager on the layout root and gives it the colours and the
 * override flag. Each state change then passes through GoToStateCore, which asks the rules for a
 * colour, paints the buttons and hands the change on to the base manager.
 */
#include "viewer/PlayerCommandBar.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>

#include "viewer/rules/PlayerBarRules.h"

namespace Orvel::UI::Viewer {

namespace Controls = Orvel::UI::UWP::Controls;

bool PlayerCommandBarVisualStateManager::GoToStateCore(QQuickItem* control, Controls::VisualStateGroup* group,
                                                        const QString& stateName, bool useTransitions) {
    // A missing bar counts as width 0; Apply would then return without painting.
    const double width = Bar ? Bar->width() : 0;
    switch (Rules::RecolourFor(OverrideDefault, width, stateName.toStdString())) {
    case Rules::Recolour::OpenNarrow: Apply(OpenNarrowForeground); break;
    case Rules::Recolour::Default: Apply(DefaultForeground); break;
    case Rules::Recolour::None: break;
    }
    // Recolouring comes on top of the normal state change, whose result is what the caller gets.
    return VisualStateManager::GoToStateCore(control, group, stateName, useTransitions);
}

void PlayerCommandBarVisualStateManager::Apply(const QColor& brush) {
    if (!Bar) return;
    auto paint = [&](QObject* item) {
        if (item == nullptr) return;
        // An item's own foreground property comes first; the style's attached one is tried only
        // for items that lack it.
        if (item->metaObject()->indexOfProperty("foreground") >= 0) {
            item->setProperty("foreground", brush);
            return;
        }
        // Qt Quick Controls' buttons take the style's attached foreground.
        QQmlProperty styled(item, QStringLiteral("Universal.foreground"), qmlContext(item));
        if (styled.isValid()) styled.write(brush);
    };
    for (QQuickItem* command : Bar->PrimaryCommands()) paint(command);
    // The overflow button is a template part held apart from the primary commands, so it is
    // painted separately.
    paint(MoreButton);
}

void PlayerCommandBar::OnApplyTemplate() {
    DynamicCommandBar::OnApplyTemplate();
    SetIsDynamicOverflowEnabled(false);
    QQuickItem* root = LayoutRoot();
    auto* more = GetTemplateChild<QQuickItem>(QString::fromLatin1(MoreButtonPartName));
    if (root == nullptr || more == nullptr) return;
    // Passing true creates the attached object if the root has none yet.
    auto* attached = qobject_cast<Controls::VisualStateManagerAttached*>(
        qmlAttachedPropertiesObject<Controls::VisualStateManager>(root, true));
    if (attached == nullptr) return;
    // The bar is the QObject parent, so the manager is deleted with it.
    manager_ = new PlayerCommandBarVisualStateManager(this);
    manager_->Bar = this;
    manager_->MoreButton = more;
    // Brings over values set before the template existed. It must follow the assignment of
    // manager_, or it would return at once, and it precedes SetCustom so that the first state
    // change sees them.
    CopyToManager();
    attached->SetCustom(manager_);
}

void PlayerCommandBar::CopyToManager() {
    // Before the template is applied, the setters change only the bar's own fields.
    if (!manager_) return;
    manager_->OverrideDefault = overrideDefaultBehavior_;
    // Copying paints nothing; a new colour shows when a later state change calls for it.
    manager_->OpenNarrowForeground = openNarrowForeground_;
    manager_->DefaultForeground = defaultForeground_;
}

void PlayerCommandBar::SetOpenNarrowForeground(const QColor& value) {
    if (openNarrowForeground_ == value) return;
    openNarrowForeground_ = value;
    CopyToManager();
    emit openNarrowForegroundChanged();
}

void PlayerCommandBar::SetDefaultForeground(const QColor& value) {
    if (defaultForeground_ == value) return;
    defaultForeground_ = value;
    CopyToManager();
    emit defaultForegroundChanged();
}

void PlayerCommandBar::SetOverrideDefaultBehavior(bool value) {
    if (overrideDefaultBehavior_ == value) return;
    overrideDefaultBehavior_ = value;
    CopyToManager();
    emit overrideDefaultBehaviorChanged();
}

}  // namespace Orvel::UI::Viewer
