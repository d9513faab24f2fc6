import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Hierarchy
import Rivulo.Views.Controls

// The file tree: the library's tree with the app's rows and gestures (HierarchyTreeControlCore).
HierarchyTreeView {
    id: tree
    core: HierarchyTreeControlCore {}
    delegate: HierarchyTreeItemControl {}

    // (The rows take the keys first, HierarchyTreeItemControl; these come when no row has the focus.)
    Keys.onPressed: (event) => {
        const row = tree.core.selectedRow
        event.accepted = tree.core.keyWithModifiers(event.key, event.modifiers, row)
                         || tree.core.keyPressed(event.key, row)
    }
}
