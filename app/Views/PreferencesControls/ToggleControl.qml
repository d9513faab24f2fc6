import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled switch.
Control {
    id: control
    property bool isOn: false
    property string text

    contentItem: RowLayout {
        Label { objectName: "TextItem"; text: control.text; Layout.fillWidth: true; wrapMode: Text.Wrap }
        Switch {
            objectName: "ToggleItem"
            checked: control.isOn
            onToggled: control.isOn = checked
        }
    }
}
