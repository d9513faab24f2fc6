import QtQuick
import Orvel.UI.UWP.Controls

// A line between commands: upright in the row, across in the overflow menu.
AppBarSeparatorCore {
    id: separator
    readonly property bool inOverflow: parent !== null && parent.objectName === "SecondaryItemsHost"
    implicitWidth: inOverflow ? 0 : 17
    implicitHeight: inOverflow ? 9 : 40
    width: inOverflow && parent ? parent.width : implicitWidth
    height: implicitHeight
    Rectangle {
        anchors.centerIn: parent
        width: separator.inOverflow ? separator.width - 16 : 1
        height: separator.inOverflow ? 1 : separator.height - 16
        color: "#66808080"
    }
}
