import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.UWP.Controls

// The field with a tick and a cross beside it.
ConfirmTextBoxCore {
    id: box
    implicitWidth: 320
    implicitHeight: 40

    RowLayout {
        objectName: "LayoutGrid"
        anchors.fill: parent
        spacing: 0
        TextField {
            objectName: "EditText"
            Layout.fillWidth: true
            Layout.fillHeight: true
            selectByMouse: true
        }
        Button {
            objectName: "ConfirmButton"
            Layout.preferredWidth: box.buttonWidth
            Layout.fillHeight: true
            text: "\u2713"
            ToolTip.text: box.confirmTooltip
            ToolTip.visible: hovered && box.confirmTooltip.length > 0
            background: Rectangle { color: box.confirmBackground.a > 0 ? box.confirmBackground : "#e0e0e0" }
            onClicked: box.confirm()
        }
        Button {
            objectName: "CancelButton"
            Layout.preferredWidth: box.buttonWidth
            Layout.fillHeight: true
            text: "\u2715"
            ToolTip.text: box.cancelTooltip
            ToolTip.visible: hovered && box.cancelTooltip.length > 0
            background: Rectangle { color: box.cancelBackground.a > 0 ? box.cancelBackground : "#e0e0e0" }
            onClicked: box.cancel()
        }
    }
}
