import QtQuick
import QtQuick.Shapes
import Orvel.UI.UWP.Controls

// An item container of a CustomGridView: its content in "ContentBorder", and a multi-select square
// ("MultiSelectSquare", checked when the item is selected) that toggles the item. The square shows while the view selects several
// items, and over a hovered item while the view is not selecting yet ("MultiSelectEnabledOverlay").
// A touch hold asks the view for the item's context menu. The delegate root: `required property
// int index` comes from the view. "ContentBorder" holds the "CommonStates" group (Normal,
// PointerOver), following the hover, so the view can apply it again (CustomGridViewCore.UpdateItems).
Item {
    id: root
    required property int index
    default property alias content: contentBorder.data
    property alias holdThreshold: hold.longPressThreshold
    readonly property Item gridView: GridView.view
    readonly property int selectionMode: gridView ? gridView.ListViewBase.selectionMode : ListViewBase.Single
    readonly property bool isSelected: root.SelectorItem.isSelected
    readonly property bool multiSelectOverlay: hover.hovered && selectionMode === ListViewBase.None

    SelectorItem.index: index
    width: gridView ? gridView.cellWidth : implicitWidth
    height: gridView ? gridView.cellHeight : implicitHeight
    state: hover.hovered ? "PointerOver" : "Normal"
    onStateChanged: contentBorder.VisualStateManager.goToState(state, true)
    Component.onCompleted: contentBorder.VisualStateManager.goToState(state, false)
    states: [
        State { name: "Normal" },
        State { name: "PointerOver" }
    ]

    HoverHandler { id: hover; acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad }
    TapHandler {
        id: tap
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad | PointerDevice.Stylus
        // A tap on the square is the square's alone.
        onTapped: if (!square.visible || !square.contains(square.mapFromItem(root, tap.point.position))) root.SelectorItem.click()
    }
    TapHandler {
        id: hold
        acceptedDevices: PointerDevice.TouchScreen
        onLongPressed: if (root.gridView) root.gridView.core.ShowItemContextMenu(root, point.position)
    }

    Rectangle {
        id: contentBorder
        objectName: "ContentBorder"
        anchors.fill: parent
        VisualStateManager.groups: [
            VisualStateGroup {
                name: "CommonStates"
                states: [ State { name: "Normal" }, State { name: "PointerOver" } ]
            }
        ]
        color: root.isSelected ? Qt.rgba(0, 0.47, 0.84, 0.25)
                               : root.gridView ? root.gridView.alternateBackground(root.index) : "transparent"
    }
    Rectangle {
        id: square
        objectName: "MultiSelectSquare"
        anchors { top: parent.top; right: parent.right; margins: 4 }
        width: 20; height: 20
        visible: root.multiSelectOverlay || root.selectionMode === ListViewBase.Multiple
        color: root.isSelected ? "#0078d7" : "white"
        border.color: "#0078d7"
        TapHandler { onTapped: if (root.gridView) root.gridView.core.MultiCheckTapped(root) }
        // The check mark of a selected item (a filled square alone read as a stray block).
        Shape {
            objectName: "MultiSelectCheck"
            anchors.fill: parent
            visible: root.isSelected
            ShapePath {
                strokeColor: "white"
                strokeWidth: 2
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap
                joinStyle: ShapePath.MiterJoin
                startX: 4.5; startY: 10.5
                PathLine { x: 8.5; y: 14.5 }
                PathLine { x: 15.5; y: 6.5 }
            }
        }
    }
}
