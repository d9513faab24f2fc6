import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// The content on a band, the close cross on its right.
NotificationControlCore {
    id: control
    default property alias content: host.data
    implicitWidth: host.childrenRect.width + closeButton.width + 24
    implicitHeight: Math.max(host.childrenRect.height + 16, 40)

    Rectangle {
        anchors.fill: parent
        color: "#e6f0ff"
        border.color: "#99b4d8"
    }
    Item {
        id: host
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
    ToolButton {
        id: closeButton
        objectName: "CloseButton"
        property string toolTipText
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2715"
        ToolTip.text: toolTipText
        ToolTip.visible: hovered && toolTipText.length > 0
    }
}
