#pragma once

// Entries stacked from the top, with a trailing group docked to the bottom: the free height (the
// panel's height less its children's) opens as a gap before the child marked
// `HamburgerItemsStackPanel.isSeparatorStart` and before the first of the last bottomStackSize
// children (before each when they differ). Without free height the children simply stack. Each
// child takes the panel's width and its own implicit height (its height when it has none).
// StackEntries is the rule. UI thread only.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace Orvel::UI::UWP::Controls {

struct StackEntry {
    double Height = 0;
    bool IsSeparatorStart = false;
};

// The top of each entry in a panel of that height.
std::vector<double> StackEntries(const std::vector<StackEntry>& entries, int bottomStackSize, double panelHeight);

class HamburgerItemsStackPanelAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isSeparatorStart READ IsSeparatorStart WRITE SetIsSeparatorStart NOTIFY isSeparatorStartChanged)

public:
    using QObject::QObject;
    bool IsSeparatorStart() const { return separatorStart_; }
    void SetIsSeparatorStart(bool value);

signals:
    void isSeparatorStartChanged();

private:
    bool separatorStart_ = false;
};

class HamburgerItemsStackPanel : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(HamburgerItemsStackPanelAttached)
    Q_PROPERTY(int bottomStackSize READ BottomStackSize WRITE SetBottomStackSize NOTIFY bottomStackSizeChanged)

public:
    explicit HamburgerItemsStackPanel(QQuickItem* parent = nullptr);

    static HamburgerItemsStackPanelAttached* qmlAttachedProperties(QObject* object) {
        return new HamburgerItemsStackPanelAttached(object);
    }
    static bool GetIsSeparatorStart(QQuickItem* item);

    int BottomStackSize() const { return bottomStackSize_; }
    void SetBottomStackSize(int value);

signals:
    void bottomStackSizeChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    int bottomStackSize_ = 0;
};

}  // namespace Orvel::UI::UWP::Controls
