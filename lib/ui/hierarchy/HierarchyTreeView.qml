import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Hierarchy

// The rows of the tree: HierarchyTreeViewItem, indented by depth. Views derive this file and
// bring their own row, deriving HierarchyTreeViewItem.
ListView {
    id: view

    property HierarchyTreeViewCore core: HierarchyTreeViewCore {}
    property int rowHeight: 28

    model: core.model
    clip: true
    focus: true
    activeFocusOnTab: true
    boundsBehavior: Flickable.StopAtBounds
    currentIndex: core.selectedRow
    // Rows leaving (a collapse, a scroll) wait in a pool for the next ones.
    reuseItems: true
    ScrollBar.vertical: ScrollBar {}

    delegate: HierarchyTreeViewItem {}

    Keys.onPressed: (event) => {
        event.accepted = view.core.keyPressed(event.key, view.core.selectedRow)
    }
}
