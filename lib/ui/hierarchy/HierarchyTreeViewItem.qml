import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// One row of a HierarchyTreeView: expander, three-state check box ("ToggleControl"), selection
// part ("SelectionControl") and header ("Header"). Its visual states follow the row: the toggle
// state, whether any child is accepted, the toggle mode and the selection mode it was made with.
Item {
    id: row

    required property int index
    required property int depth
    required property string name
    required property bool hasChildren
    required property bool expanded
    required property int toggleState
    required property bool hasAcceptedItems
    required property bool selected

    readonly property var view: ListView.view
    readonly property var core: view ? view.core : null
    readonly property bool toggleMode: core ? core.toggleMode : true
    // Read once: rows made before a change keep the mode they were made with.
    property bool selectionMode: true
    property int indentation: 20
    // Room kept free at the row's end (a derived row's own figures): the name is elided before it.
    property real headerEndMargin: 0

    objectName: "row:" + name
    width: view ? view.width : 300
    height: view ? view.rowHeight : 28

    function applyStates(useTransitions) {
        VisualStateManager.goToState(["Unchecked", "Indeterminate", "Checked"][toggleState] || "Unchecked", useTransitions)
        VisualStateManager.goToState(hasAcceptedItems ? "HasAcceptedItems" : "NoAcceptedItems", useTransitions)
        VisualStateManager.goToState(toggleMode ? "ToggleModeEnabled" : "ToggleModeDisabled", false)
        VisualStateManager.goToState(selectionMode ? "SelectionModeEnabled" : "SelectionModeDisabled", false)
    }

    Component.onCompleted: {
        selectionMode = core ? core.selectionMode : true
        applyStates(false)
    }
    // A pooled row shows another node: it is prepared again.
    ListView.onReused: {
        selectionMode = core ? core.selectionMode : true
        applyStates(false)
    }
    onToggleStateChanged: VisualStateManager.goToState(["Unchecked", "Indeterminate", "Checked"][toggleState] || "Unchecked", false)
    onHasAcceptedItemsChanged: VisualStateManager.goToState(hasAcceptedItems ? "HasAcceptedItems" : "NoAcceptedItems", true)
    onToggleModeChanged: VisualStateManager.goToState(toggleMode ? "ToggleModeEnabled" : "ToggleModeDisabled", false)

    VisualStateManager.groups: [
        VisualStateGroup {
            objectName: "ToggleStates"
            name: "ToggleStates"
            states: [
                State { name: "Checked" },
                State { name: "Unchecked" },
                State { name: "Indeterminate" }
            ]
        },
        VisualStateGroup {
            objectName: "AcceptedStates"
            name: "AcceptedStates"
            states: [
                State { name: "HasAcceptedItems" },
                State { name: "NoAcceptedItems"; PropertyChanges { target: expander; opacity: 0.35 } }
            ]
        },
        VisualStateGroup {
            objectName: "ToggleModeStates"
            name: "ToggleModeStates"
            states: [
                State { name: "ToggleModeEnabled" },
                State { name: "ToggleModeDisabled"; PropertyChanges { target: toggleControl; visible: false } }
            ]
        },
        VisualStateGroup {
            objectName: "SelectionModeStates"
            name: "SelectionModeStates"
            states: [
                State { name: "SelectionModeEnabled" },
                State { name: "SelectionModeDisabled"; PropertyChanges { target: selectionControl; visible: false } }
            ]
        }
    ]

    Rectangle {
        id: selectionControl
        objectName: "SelectionControl"
        anchors.fill: parent
        color: row.palette.highlight
        opacity: row.selected ? 0.25 : 0
    }

    // A tap on the row; rows of a derived view may take it first (modifiers, check-box mode).
    function itemTapped(modifiers) {
        if (row.core) {
            row.core.select(row.index)
            row.core.tap(row.index)
        }
    }
    TapHandler {
        // A click on the check box is the check box's own (it still reaches this passive handler).
        onTapped: (eventPoint, button) => {
            const onBox = toggleControl.visible && toggleControl.contains(toggleControl.mapFromItem(row, eventPoint.position))
            if (!onBox)
                row.itemTapped(point.modifiers)
        }
    }

    Row {
        id: headerRow
        x: row.depth * row.indentation + 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Item {
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            ToolButton {
                id: expander
                objectName: "ExpanderButton"
                anchors.fill: parent
                padding: 0
                visible: row.hasChildren
                focusPolicy: Qt.NoFocus
                text: row.expanded ? "\u25BE" : "\u25B8"
                onClicked: row.core.setExpanded(row.index, !row.expanded)
            }
        }

        CheckBox {
            id: toggleControl
            objectName: "ToggleControl"
            tristate: true
            padding: 0
            focusPolicy: Qt.NoFocus
            anchors.verticalCenter: parent.verticalCenter
            // Unchecked, then checked, then indeterminate.
            nextCheckState: function() {
                return checkState === Qt.Unchecked ? Qt.Checked
                     : checkState === Qt.Checked ? Qt.PartiallyChecked : Qt.Unchecked
            }
            Binding on checkState {
                value: [Qt.Unchecked, Qt.PartiallyChecked, Qt.Checked][row.toggleState]
            }
            onClicked: row.core.toggle(row.index, checkState === Qt.Checked ? 2 : checkState === Qt.PartiallyChecked ? 1 : 0)
        }

        Label {
            id: header
            objectName: "Header"
            anchors.verticalCenter: parent.verticalCenter
            text: row.name
            elide: Text.ElideRight
            width: Math.max(0, Math.min(implicitWidth, row.width - headerRow.x - x - row.headerEndMargin))
        }
    }
}
