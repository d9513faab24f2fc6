import QtQuick
import QtQuick.Controls

// A command of a bar: icon above its label in the row, beside it in the overflow menu.
ToolButton {
    id: button
    property string label
    readonly property bool inOverflow: parent !== null && parent.objectName === "SecondaryItemsHost"
    text: label
    focusPolicy: Qt.StrongFocus
    display: inOverflow ? AbstractButton.TextBesideIcon : AbstractButton.TextUnderIcon
    implicitWidth: inOverflow ? implicitContentWidth + leftPadding + rightPadding : Math.max(68, implicitContentWidth + leftPadding + rightPadding)
    width: inOverflow && parent ? parent.width : implicitWidth
}
