#pragma once

// Command bars with an overflow of their own, and bars that open downward.
//
// DynamicCommandBarCore moves primary commands into the overflow menu while they, the content,
// `contentMinWidth` and the "MoreButton" do not fit the bar's width, and back when room returns
// (CommandBarOverflow). The measure runs in updatePolish, asked for by a change of the bar's width
// or of a command's width or visibility. Only Escape reaches the bar's own key handling; every
// other key goes on to its parent (no arrow navigation inside the bar).
//
// OpenDownCommandBarCore and OpenDownDynamicCommandBarCore install an
// OpenDownCommandBarVisualStateManager on their "LayoutRoot" part; with `overrideDefaultBehavior`
// on, it sends a request for a state ending in "OpenUp" to the state ending in "OpenDown".
// The .qml files of the same names are the templates. UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/CommandBar.h"
#include "lib/ui/controls/CommandBarOverflow.h"
#include "lib/ui/controls/VisualStateManager.h"

namespace Orvel::UI::UWP::Controls {

class DynamicCommandBar : public CommandBar {
    Q_OBJECT
    QML_NAMED_ELEMENT(DynamicCommandBarCore)
    Q_PROPERTY(double contentMinWidth READ ContentMinWidth WRITE SetContentMinWidth NOTIFY contentMinWidthChanged)

public:
    explicit DynamicCommandBar(QQuickItem* parent = nullptr);
    ~DynamicCommandBar() override;

    double ContentMinWidth() const { return contentMinWidth_; }
    void SetContentMinWidth(double value);

    const CommandBarOverflow& Overflow() const { return overflow_; }
    // One measure pass over the given width (updatePolish passes the bar's width).
    void MeasureOverride(double availableWidth);

signals:
    void contentMinWidthChanged();

protected:
    void OnApplyTemplate() override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;
    void OnCommandLayoutChanged() override;

private:
    class Lists;
    void DropLooseSeparators();

    double contentMinWidth_ = 0;
    QPointer<QQuickItem> moreButton_;
    QPointer<QQuickItem> contentControl_;
    CommandBarOverflow overflow_;
    std::vector<QPointer<QQuickItem>> madeSeparators_;
};

// The state a request for stateName goes to.
QString OpenDownStateName(const QString& stateName, bool overrideDefault);

class OpenDownCommandBarVisualStateManager : public VisualStateManager {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit OpenDownCommandBarVisualStateManager(QObject* parent = nullptr) : VisualStateManager(parent) {}

    bool OverrideDefault() const { return overrideDefault_; }
    void SetOverrideDefault(bool value) { overrideDefault_ = value; }

protected:
    bool GoToStateCore(QQuickItem* control, VisualStateGroup* group, const QString& stateName,
                       bool useTransitions) override;

private:
    bool overrideDefault_ = false;
};

// The shared part of both open-down bars: the manager on "LayoutRoot" and the property.
class OpenDownSupport {
public:
    void Install(QQuickItem* layoutRoot, QObject* owner, bool overrideDefault);
    void SetOverrideDefault(bool value);
    OpenDownCommandBarVisualStateManager* Manager() const { return manager_; }

private:
    QPointer<OpenDownCommandBarVisualStateManager> manager_;
};

class OpenDownCommandBar : public CommandBar {
    Q_OBJECT
    QML_NAMED_ELEMENT(OpenDownCommandBarCore)
    Q_PROPERTY(bool overrideDefaultBehavior READ OverrideDefaultBehavior WRITE SetOverrideDefaultBehavior NOTIFY overrideDefaultBehaviorChanged)

public:
    explicit OpenDownCommandBar(QQuickItem* parent = nullptr) : CommandBar(parent) {}
    bool OverrideDefaultBehavior() const { return overrideDefaultBehavior_; }
    void SetOverrideDefaultBehavior(bool value);
    OpenDownCommandBarVisualStateManager* StateManager() const { return support_.Manager(); }

signals:
    void overrideDefaultBehaviorChanged();

protected:
    void OnApplyTemplate() override;

private:
    bool overrideDefaultBehavior_ = false;
    OpenDownSupport support_;
};

class OpenDownDynamicCommandBar : public DynamicCommandBar {
    Q_OBJECT
    QML_NAMED_ELEMENT(OpenDownDynamicCommandBarCore)
    Q_PROPERTY(bool overrideDefaultBehavior READ OverrideDefaultBehavior WRITE SetOverrideDefaultBehavior NOTIFY overrideDefaultBehaviorChanged)

public:
    explicit OpenDownDynamicCommandBar(QQuickItem* parent = nullptr) : DynamicCommandBar(parent) {}
    bool OverrideDefaultBehavior() const { return overrideDefaultBehavior_; }
    void SetOverrideDefaultBehavior(bool value);
    OpenDownCommandBarVisualStateManager* StateManager() const { return support_.Manager(); }

signals:
    void overrideDefaultBehaviorChanged();

protected:
    void OnApplyTemplate() override;

private:
    bool overrideDefaultBehavior_ = false;
    OpenDownSupport support_;
};

}  // namespace Orvel::UI::UWP::Controls
