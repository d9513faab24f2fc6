#pragma once

// The file tree's view (HierarchyTreeControl.qml holds one as its core): the library's tri-state
// tree with the app's gestures (app/Views/Rules/FileTreeRules.h) on its rows.
// - Shift+tap: check-box mode on; the tapped row's siblings up to it Checked, the rest Unchecked.
//   The siblings are the nodes of its parent's children that the tree lists, on screen or scrolled
//   away (only rows in view have delegates, so a range over delegates missed the others).
// - Control+tap outside check-box mode: the mode on and the row Checked.
// - Shift+arrow: invert the row and move to the next one that way; Space: invert the row.
// `isSelectedMode` is the tree's check-box mode; `keyboardFocus` tells whether the window's last
// input was a focus key (Tab, arrows, Home, End, page keys: "MyFocused") or a press ("MyUnfocused").
// Modifiers are read from the keyboard's state
// when the row does not hand them in. UI thread only.

#include <QtQml/qqmlregistration.h>

#include "lib/ui/hierarchy/HierarchyTreeView.h"

namespace Rivulo::Views::Controls::Qml {

class HierarchyTreeControlCore : public Orvel::UI::UWP::Views::HierarchyView::HierarchyTreeViewCore {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isSelectedMode READ ToggleMode WRITE SetToggleMode NOTIFY toggleModeChanged)
    Q_PROPERTY(bool keyboardFocus READ KeyboardFocus NOTIFY keyboardFocusChanged)

public:
    using HierarchyTreeViewCore::HierarchyTreeViewCore;

    // A tap on a row with these modifiers (-1: the keyboard's now); true when it was handled here,
    // false when the tree's own tap handling is to run.
    Q_INVOKABLE bool tapWithModifiers(int row, int modifiers = -1);
    // The add page's plain tap: in check-box mode the row flips between Checked and Unchecked (an
    // Indeterminate one becomes Checked); otherwise a row with children opens or closes.
    Q_INVOKABLE void flipOrExpand(int row);
    // Check-box mode on; the row Checked unless it is Checked (then Unchecked).
    Q_INVOKABLE void invertSelection(int row);
    // A key on the selected row: true when handled here (the base key handling then runs only for
    // Space, by the caller's choice of `baseAfter`).
    Q_INVOKABLE bool keyWithModifiers(int key, int modifiers, int row);

    // The rows listed for the row's siblings (its own included), in order.
    std::vector<int> SiblingRows(int row) const;
    bool KeyboardFocus() const { return keyboardFocus_; }

signals:
    void keyboardFocusChanged();

protected:
    void OnApplyTemplate() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetKeyboardFocus(bool value);
    bool keyboardFocus_ = false;
};

}  // namespace Rivulo::Views::Controls::Qml
