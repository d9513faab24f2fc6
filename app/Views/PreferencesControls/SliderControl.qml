import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Views.BaseControls
import Rivulo.Views.PreferencesControls

// An integer setting edited by slider, or typed after a tap on the number. Typed values reach
// value only when the box loses the focus or Enter applies them (applyValue), clamped to
// [minValue, maxValue]; text that does not parse commits defaultValue.
Control {
    id: control
    property string text
    property int value: 0
    property int minValue: 0
    property int maxValue: 0
    property int maxLength: 0
    property int defaultValue: 0
    property bool updateValue: false
    property int editValue: 0
    readonly property bool editing: edit.visible

    function setEditValue(v) {
        editValue = PreferenceEditing.clampSliderEdit(v, minValue, maxValue)
        if (updateValue)
            value = editValue
    }
    function beginEdit() {
        updateValue = false
        edit.text = String(value)
        edit.visible = true
        edit.selectAll()
        edit.forceActiveFocus()
    }
    function applyValue() {
        if (!edit.visible)
            return
        updateValue = true
        setEditValue(PreferenceEditing.parse(edit.text, defaultValue))
        edit.visible = false
    }

    IntSliderConverter { id: converter }

    // Both ways: the slider's own moves assign its value, which a plain binding would not survive.
    Binding { target: sliderItem; property: "value"; value: converter.convert(control.value) }

    contentItem: RowLayout {
        spacing: 8
        SliderBase {
            id: sliderItem
            objectName: "SliderItem"
            Layout.fillWidth: true
            text: control.text
            adapter: LinearAdapter { minimum: control.minValue; maximum: control.maxValue }
            onMoved: control.value = converter.convertBack(value)
        }
        Item {
            Layout.preferredWidth: 72
            Layout.fillHeight: true
            Label {
                objectName: "ValueItem"
                anchors.fill: parent
                visible: !edit.visible
                text: String(control.value)
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignBottom
                TapHandler { onTapped: control.beginEdit() }
            }
            TextField {
                id: edit
                objectName: "EditValueItem"
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                visible: false
                maximumLength: control.maxLength > 0 ? control.maxLength : 32767
                inputMethodHints: Qt.ImhDigitsOnly
                onActiveFocusChanged: if (!activeFocus) control.applyValue()
                Keys.onReturnPressed: control.applyValue()
                Keys.onEnterPressed: control.applyValue()
            }
        }
    }
}
