import QtQuick
import Orvel.UI.UWP.Controls

// A grid view with rubber-band, keyboard and Shift+click selection; `core` is its input
// (CustomGridViewCore). Delegates name their row (`SelectorItem.index: index`) and may colour
// every second item with `GridView.view.alternateBackground(index)`.
GridView {
    id: root
    property alias hasRectangleSelection: gridCore.hasRectangleSelection
    property alias canDragItems: gridCore.canDragItems
    property alias hasKeyboardSelection: gridCore.hasKeyboardSelection
    property alias columnsCount: gridCore.columnsCount
    property color selectionRectBrush: Qt.rgba(0, 0.47, 0.84, 0.3)
    property color alternateRowBrush: "transparent"
    readonly property CustomGridViewCore core: CustomGridViewCore {
        id: gridCore
        view: root
        selectionRect: band
    }

    function alternateBackground(index) {
        return gridCore.IsAlternateRow(index) ? alternateRowBrush : "transparent"
    }
    function focusItem(index) { gridCore.Focus(index) }

    // The delegates' states are applied again for a new brush (their colours are bindings).
    onAlternateRowBrushChanged: gridCore.UpdateItems()
    onSelectionRectBrushChanged: if (alternateRowBrush.a === 0) gridCore.UpdateItems()

    keyNavigationEnabled: true

    Rectangle {
        id: band
        objectName: "SelectionRect"
        visible: false
        z: 1000
        color: root.selectionRectBrush
        border.color: Qt.darker(root.selectionRectBrush, 1.5)
    }
}
