import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.Views.Controls

// A label and its value in one row of the status panel: Normal (label above the value), Compact
// (both on one line) or WithDashes (one line, a dotted line between them).
Control {
    id: pair
    property string text
    property string value
    property font textBlockStyle: Qt.font({ pixelSize: 12 })
    property font valueTextBlockStyle: Qt.font({ pixelSize: 14 })
    property bool isCompact: false
    property bool hasDashLine: false

    state: FlyoutTables.infoPairState(isCompact, hasDashLine)
    states: [State { name: "Normal" }, State { name: "Compact" }, State { name: "WithDashes" }]
    readonly property bool oneLine: state !== "Normal"

    contentItem: GridLayout {
        columns: pair.oneLine ? 3 : 1
        rowSpacing: 0
        columnSpacing: 6
        Label {
            objectName: "Label"
            text: pair.text
            font: pair.textBlockStyle
            color: ThemeManager.theme.subTextColor
        }
        Item {
            visible: pair.oneLine
            Layout.fillWidth: true
            implicitHeight: 1
            Rectangle {
                visible: pair.state === "WithDashes"
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
                height: 1
                color: "transparent"
                border.width: 0
                Row {
                    anchors.fill: parent
                    spacing: 3
                    clip: true
                    Repeater {
                        model: Math.max(0, Math.floor(parent.width / 5))
                        Rectangle { width: 2; height: 1; color: ThemeManager.theme.subSubTextColor }
                    }
                }
            }
        }
        Label {
            objectName: "ValueText"
            text: pair.value
            font: pair.valueTextBlockStyle
            color: ThemeManager.theme.textColor
            Layout.alignment: pair.oneLine ? Qt.AlignRight : Qt.AlignLeft
        }
    }
}
