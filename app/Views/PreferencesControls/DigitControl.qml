import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Views.PreferencesControls

// A typed integer (a port, a count): committed when the box loses the focus or on Enter; empty or
// white-space text commits defaultValue (and shows it again when value already is the default).
Control {
    id: control
    property string text
    property int value: 0
    property int defaultValue: 0
    property int maxLength: 0

    onValueChanged: box.text = String(value)
    Component.onCompleted: box.text = String(value)

    function commit() {
        const reset = PreferenceEditing.digitCommit(box.text, value, defaultValue)
        if (reset === undefined || reset === null) {
            value = PreferenceEditing.parse(box.text, defaultValue)
            box.text = String(value)
        } else if (reset.renotifyOnly) {
            box.text = String(value)
        } else {
            value = reset.value
        }
    }

    contentItem: ColumnLayout {
        spacing: 2
        Label { objectName: "TextItem"; text: control.text; visible: text.length > 0 }
        TextField {
            id: box
            objectName: "DigitBox"
            Layout.preferredWidth: 140
            maximumLength: control.maxLength > 0 ? control.maxLength : 32767
            inputMethodHints: Qt.ImhDigitsOnly
            onActiveFocusChanged: if (!activeFocus) control.commit()
            Keys.onReturnPressed: control.commit()
            Keys.onEnterPressed: control.commit()
        }
    }
}
