import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls
import Orvel.UI.UWP.Hierarchy

// A flat list of nodes whose selection is their check marks.
ListView {
    id: view

    property HierarchyListViewCore core: HierarchyListViewCore {}
    property int rowHeight: 28

    model: core.model
    clip: true
    activeFocusOnTab: true
    boundsBehavior: Flickable.StopAtBounds
    ListViewBase.selectionMode: ListViewBase.Multiple
    ScrollBar.vertical: ScrollBar {}

    delegate: Rectangle {
        id: entry
        required property int index
        required property string name
        required property string path
        objectName: "entry:" + path
        width: ListView.view ? ListView.view.width : 300
        height: view.rowHeight
        SelectorItem.index: index
        color: entry.SelectorItem.isSelected ? Qt.rgba(0.2, 0.45, 0.85, 0.3) : "transparent"

        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: 8
            text: entry.path
            elide: Text.ElideMiddle
            width: parent.width - 16
        }
        TapHandler { onTapped: entry.SelectorItem.click() }
    }
}
