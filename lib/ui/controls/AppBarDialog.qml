import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// The message, the input and the commands in a bordered box.
AppBarDialogCore {
    id: dialog
    implicitWidth: border.implicitWidth
    implicitHeight: border.implicitHeight
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        id: border
        objectName: "border"
        anchors.fill: parent
        implicitWidth: content.implicitWidth + 24
        implicitHeight: content.implicitHeight + 24
        color: "white"
        border.color: "#808080"
        Column {
            id: content
            objectName: "content"
            x: 12; y: 12
            spacing: 8
            Text { objectName: "text"; text: dialog.text; wrapMode: Text.Wrap; width: Math.min(implicitWidth, 360) }
            TextField { objectName: "input"; width: 240; visible: dialog.isInputVisible; selectByMouse: true }
            Row {
                objectName: "HorizontalCommands"
                spacing: 4
                visible: !dialog.isSnapped
                Repeater {
                    model: dialog.commands
                    Button {
                        required property int index
                        required property var modelData
                        objectName: "command:" + index
                        text: modelData.label
                        highlighted: index === dialog.defaultCommandIndex
                        onClicked: dialog.choose(modelData)
                    }
                }
            }
            Column {
                objectName: "VerticalCommands"
                spacing: 4
                visible: dialog.isSnapped
                height: visible ? implicitHeight : 0
                Repeater {
                    model: dialog.isSnapped ? dialog.commands : []
                    Button {
                        required property int index
                        required property var modelData
                        objectName: "command:" + index
                        text: modelData.label
                        onClicked: dialog.choose(modelData)
                    }
                }
            }
        }
    }
}
