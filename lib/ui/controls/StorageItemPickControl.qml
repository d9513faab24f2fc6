import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Orvel.UI.UWP.Controls

// "Default": one pick button with the default content. "Picked": the path on the pick button, then
// the modify and reset buttons as one split button.
StorageItemPickControlCore {
    id: control
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    component SplitButton: Button {
        id: button
        property var cornerRadius
        property string toolTipText
        ToolTip.text: toolTipText
        ToolTip.visible: hovered && toolTipText.length > 0
        background: Shape {
            id: corners
            readonly property real tl: button.cornerRadius ? button.cornerRadius.topLeft : 0
            readonly property real tr: button.cornerRadius ? button.cornerRadius.topRight : 0
            readonly property real br: button.cornerRadius ? button.cornerRadius.bottomRight : 0
            readonly property real bl: button.cornerRadius ? button.cornerRadius.bottomLeft : 0
            implicitWidth: 40
            implicitHeight: 32
            ShapePath {
                strokeWidth: 1
                strokeColor: "#8a8a8a"
                fillColor: button.down ? "#c8c8c8" : button.hovered ? "#e0e0e0" : "#f0f0f0"
                startX: corners.tl; startY: 0
                PathLine { x: button.width - corners.tr; y: 0 }
                PathArc { x: button.width; y: corners.tr; radiusX: corners.tr; radiusY: corners.tr }
                PathLine { x: button.width; y: button.height - corners.br }
                PathArc { x: button.width - corners.br; y: button.height; radiusX: corners.br; radiusY: corners.br }
                PathLine { x: corners.bl; y: button.height }
                PathArc { x: 0; y: button.height - corners.bl; radiusX: corners.bl; radiusY: corners.bl }
                PathLine { x: 0; y: corners.tl }
                PathArc { x: corners.tl; y: 0; radiusX: corners.tl; radiusY: corners.tl }
            }
        }
    }

    VisualStateManager.groups: [
        VisualStateGroup {
            objectName: "CommonStates"
            name: "CommonStates"
            states: [
                State { name: "Normal" },
                State { name: "PointerOver"; PropertyChanges { target: frame; border.color: "#5a5a5a" } },
                State { name: "Disabled"; PropertyChanges { target: row; opacity: 0.5 } }
            ]
        },
        VisualStateGroup {
            objectName: "StorageStates"
            name: "StorageStates"
            states: [
                State {
                    name: "Default"
                    PropertyChanges { target: pickButton; text: control.defaultContent !== undefined && control.defaultContent !== null ? String(control.defaultContent) : "" }
                    PropertyChanges { target: splitButtons; visible: false }
                },
                State {
                    name: "Picked"
                    PropertyChanges { target: pickButton; text: control.storageItemPath }
                    PropertyChanges { target: splitButtons; visible: true }
                }
            ]
        }
    ]

    Rectangle {
        id: frame
        z: 1
        anchors.fill: parent
        color: "transparent"
        border.color: "transparent"
        radius: control.cornerRadius.topLeft
    }
    Row {
        id: row
        objectName: "RootGrid"
        spacing: 4
        Button {
            id: pickButton
            objectName: "PickStorageItemButton"
            ToolTip.text: control.defaultToolTip
            ToolTip.visible: hovered && control.defaultToolTip.length > 0
            onClicked: if (control.pickCommand) control.pickCommand.Execute()
        }
        Row {
            id: splitButtons
            visible: false
            SplitButton {
                objectName: "ModifyStorageItemButton"
                text: "\u270E"
                toolTipText: control.modifyToolTip
                onClicked: if (control.pickCommand) control.pickCommand.Execute()
            }
            SplitButton {
                objectName: "ResetStorageItemButton"
                text: control.resetContent !== undefined && control.resetContent !== null ? String(control.resetContent) : "\u2715"
                toolTipText: control.resetToolTip
                onClicked: if (control.resetCommand) control.resetCommand.Execute()
            }
        }
    }
    Component.onCompleted: rootGrid = row
}
