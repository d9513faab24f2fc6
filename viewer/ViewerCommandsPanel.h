#pragma once

// The row of commands inside the player's command bar: children in three groups (attached
// `ViewerCommandsPanel.subpanel`: Left 0, Center 1, Right 2; Right when unset), the centre group
// centred with `horizontalOffset`, the outer groups cut where room runs out (MeasureCommandsPanel,
// ArrangeCommandsPanel). Measure tells the enclosing DynamicCommandBar the free room between the
// groups (its contentMinWidth); the bar is looked up once and held weakly. Tab order runs left to
// right: the children's focus chain follows the tab indices (each child's `tabIndex` property
// holds its number; 0 for items that are not controls). Invisible children take no room.
// UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "viewer/rules/PlayerBarRules.h"

namespace Orvel::UI::UWP::Controls {
class DynamicCommandBar;
}

namespace Orvel::UI::Controls::ViewerControl {

class ViewerCommandsPanelAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int subpanel READ Subpanel WRITE SetSubpanel NOTIFY subpanelChanged)

public:
    explicit ViewerCommandsPanelAttached(QObject* parent) : QObject(parent) {}
    int Subpanel() const { return subpanel_; }
    void SetSubpanel(int value);

signals:
    void subpanelChanged();

private:
    int subpanel_ = static_cast<int>(Orvel::UI::Viewer::Rules::SubpanelType::Right);
};

class ViewerCommandsPanel : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(ViewerCommandsPanelAttached)
    Q_PROPERTY(double horizontalOffset READ HorizontalOffset WRITE SetHorizontalOffset NOTIFY horizontalOffsetChanged)

public:
    explicit ViewerCommandsPanel(QQuickItem* parent = nullptr);

    static ViewerCommandsPanelAttached* qmlAttachedProperties(QObject* object);
    static Orvel::UI::Viewer::Rules::SubpanelType GetSubpanel(const QObject* child);
    static void SetSubpanel(QObject* child, Orvel::UI::Viewer::Rules::SubpanelType value);

    double HorizontalOffset() const { return horizontalOffset_; }
    void SetHorizontalOffset(double value);

    // One measure and arrange pass now (updatePolish runs it after changes).
    void Layout();
    // How often the enclosing bar was looked up (once at most).
    int BarLookups() const { return barLookups_; }

signals:
    void horizontalOffsetChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    void Watch(QQuickItem* child);
    void UpdateCommandBarMinContentWidth(double gap);

    double horizontalOffset_ = 48;
    bool barSearched_ = false;
    int barLookups_ = 0;
    QPointer<Orvel::UI::UWP::Controls::DynamicCommandBar> commandBar_;
};

}  // namespace Orvel::UI::Controls::ViewerControl
