import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls
import Orvel.UI.UWP.Hierarchy

// A grid of nodes whose selection is their check marks.
GridView {
    id: view

    property HierarchyListViewCore core: HierarchyListViewCore {}

    model: core.model
    clip: true
    activeFocusOnTab: true
    cellWidth: 120
    cellHeight: 72
    ListViewBase.selectionMode: ListViewBase.Multiple

    delegate: Rectangle {
        id: cell
        required property int index
        required property string name
        objectName: "cell:" + name
        width: view.cellWidth - 4
        height: view.cellHeight - 4
        SelectorItem.index: index
        color: cell.SelectorItem.isSelected ? Qt.rgba(0.2, 0.45, 0.85, 0.3) : Qt.rgba(0.5, 0.5, 0.5, 0.1)

        Label {
            anchors.centerIn: parent
            width: parent.width - 8
            text: cell.name
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignHCenter
        }
        TapHandler { onTapped: cell.SelectorItem.click() }
    }
}
