import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Views.Controls

// A folder line: a label, the folder shortened in its middle to fit (whole in the tooltip) and a
// button that runs the command (pick another folder). Compact: label and line on one row.
Control {
    id: control
    property string text
    property string folderPath
    property bool isCompact: false
    property var command: null
    property Item controlContent: null

    state: isCompact ? "Compact" : "Normal"
    states: [State { name: "Normal" }, State { name: "Compact" }]

    contentItem: GridLayout {
        columns: control.isCompact ? 3 : 2
        rowSpacing: 2
        columnSpacing: 8
        Label {
            objectName: "TextItem"
            text: control.text
            visible: text.length > 0
            Layout.columnSpan: control.isCompact ? 1 : 2
        }
        PathContent {
            id: path
            objectName: "PathItem"
            path: control.folderPath
            Layout.fillWidth: true
            implicitHeight: line.implicitHeight
            content: Label { id: line; objectName: "PathText"; width: path.width }
            HoverHandler { id: hover }
            ToolTip.visible: hover.hovered && control.folderPath.length > 0
            ToolTip.text: control.folderPath
        }
        Button {
            objectName: "PathButton"
            text: "\u2026"
            visible: control.command !== null
            enabled: control.command ? control.command.canExecute !== false : false
            onClicked: control.command.Execute(null)
        }
    }
}
