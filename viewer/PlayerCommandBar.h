#pragma once

// The player's command bar: a DynamicCommandBar whose narrow form (under 480 px) recolours its
// primary commands and its "MoreButton" while it is open upwards, when `overrideDefaultBehavior`
// is on: PlayerCommandBarVisualStateManager, installed on the "LayoutRoot" part, applies
// `openNarrowForeground` on a state ending in "OpenUp" and `defaultForeground` on "CompactClosed"
// (RecolourFor), then moves to the state as usual. A brush is a colour here: it is written to the
// `foreground` of each primary command and of the more button (a property of that name, else the
// Universal style's attached one).
// The platform's own overflow is switched off; DynamicCommandBar's takes its place.
// PlayerCommandBar.qml is the template. UI thread only.

#include <QColor>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/DynamicCommandBar.h"
#include "lib/ui/controls/VisualStateManager.h"

namespace Orvel::UI::Viewer {

class PlayerCommandBarVisualStateManager : public Orvel::UI::UWP::Controls::VisualStateManager {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit PlayerCommandBarVisualStateManager(QObject* parent = nullptr) : VisualStateManager(parent) {}

    bool OverrideDefault = false;
    QColor OpenNarrowForeground;
    QColor DefaultForeground;
    QPointer<QQuickItem> MoreButton;
    QPointer<Orvel::UI::UWP::Controls::CommandBar> Bar;

protected:
    bool GoToStateCore(QQuickItem* control, Orvel::UI::UWP::Controls::VisualStateGroup* group, const QString& stateName,
                       bool useTransitions) override;

private:
    void Apply(const QColor& brush);
};

class PlayerCommandBar : public Orvel::UI::UWP::Controls::DynamicCommandBar {
    Q_OBJECT
    QML_NAMED_ELEMENT(PlayerCommandBarCore)
    Q_PROPERTY(QColor openNarrowForeground READ OpenNarrowForeground WRITE SetOpenNarrowForeground NOTIFY openNarrowForegroundChanged)
    Q_PROPERTY(QColor defaultForeground READ DefaultForeground WRITE SetDefaultForeground NOTIFY defaultForegroundChanged)
    Q_PROPERTY(bool overrideDefaultBehavior READ OverrideDefaultBehavior WRITE SetOverrideDefaultBehavior NOTIFY overrideDefaultBehaviorChanged)

public:
    explicit PlayerCommandBar(QQuickItem* parent = nullptr) : DynamicCommandBar(parent) {}

    QColor OpenNarrowForeground() const { return openNarrowForeground_; }
    void SetOpenNarrowForeground(const QColor& value);
    QColor DefaultForeground() const { return defaultForeground_; }
    void SetDefaultForeground(const QColor& value);
    bool OverrideDefaultBehavior() const { return overrideDefaultBehavior_; }
    void SetOverrideDefaultBehavior(bool value);
    PlayerCommandBarVisualStateManager* StateManager() const { return manager_; }

signals:
    void openNarrowForegroundChanged();
    void defaultForegroundChanged();
    void overrideDefaultBehaviorChanged();

protected:
    void OnApplyTemplate() override;

private:
    void CopyToManager();

    QColor openNarrowForeground_;
    QColor defaultForeground_;
    bool overrideDefaultBehavior_ = false;
    QPointer<PlayerCommandBarVisualStateManager> manager_;
};

}  // namespace Orvel::UI::Viewer
