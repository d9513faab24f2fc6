import QtQuick
import QtQuick.Controls
import Rivulo.Shell

// A command-bar button: a symbol over its label (the label alone in narrow bars).
ToolButton {
    id: button
    property string glyph
    property string label
    property bool compact: false
    focusPolicy: Qt.StrongFocus
    implicitWidth: compact ? 44 : Math.max(64, labelText.implicitWidth + 12)
    implicitHeight: compact ? 44 : 56
    ToolTip.visible: hovered && label.length > 0
    ToolTip.text: label
    ToolTip.delay: 600
    contentItem: Column {
        spacing: 2
        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: button.glyph
            color: ThemeManager.theme.textColor
            opacity: button.enabled ? 1 : 0.4
        }
        Text {
            id: labelText
            visible: !button.compact
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.label
            font.pixelSize: 11
            color: ThemeManager.theme.textColor
            opacity: button.enabled ? 1 : 0.4
        }
    }
    background: Rectangle {
        color: button.checked ? ThemeManager.theme.accentColor
                              : (button.down || button.hovered ? ThemeManager.theme.itemBackgroundColor : "transparent")
        opacity: button.checked ? 0.6 : 1
    }
}
