import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Views.BaseControls
import Rivulo.Views.PreferencesControls

// A speed limit (KB/s) edited by slider or typed after a tap; 0 is unlimited, shown as ∞ and as
// 99999 in the box. Typed values are clamped to 1…99901 when the box loses the focus or Enter
// applies them; 99901 and above commit unlimited.
Control {
    id: control
    property string text
    property int value: 0
    property int defaultValue: 0
    property bool updateValue: false
    property bool isEditMode: false
    property int editValue: 0

    onValueChanged: refreshEditText()

    function refreshEditText() {
        if (!isEditMode)
            return
        edit.text = String(PreferenceEditing.speedEditNumber(value))
        edit.selectAll()
    }
    function setEditValue(v) {
        editValue = PreferenceEditing.clampSpeedEdit(v)
        if (updateValue)
            value = PreferenceEditing.speedValueOfEdit(editValue)
    }
    function beginEdit() {
        updateValue = false
        isEditMode = true
        refreshEditText()
        edit.forceActiveFocus()
    }
    function applyValue() {
        if (!isEditMode)
            return
        updateValue = true
        setEditValue(PreferenceEditing.parse(edit.text, PreferenceEditing.speedEditNumber(defaultValue)))
        isEditMode = false
    }

    // Literals, set as the objects are made: convert() reads them, which no binding would see.
    // 99901 is the speed's MaxValue (PreferenceEditing.speedMaxValue).
    IntInfinitySliderConverter { id: converter; infinity: 0; infinityDouble: 99901 }

    // Both ways: the slider's own moves assign its value, which a plain binding would not survive.
    Binding { target: sliderItem; property: "value"; value: converter.convert(control.value) }

    contentItem: RowLayout {
        spacing: 8
        SliderBase {
            id: sliderItem
            objectName: "SliderItem"
            Layout.fillWidth: true
            text: control.text
            adapter: SquareAdapter { minimum: 1; maximum: 99901 }
            onMoved: control.value = converter.convertBack(value)
        }
        Item {
            Layout.preferredWidth: 72
            Layout.fillHeight: true
            Item {
                objectName: "ReadValueItem"
                anchors.fill: parent
                visible: !control.isEditMode
                Label {
                    objectName: "ValueItem"
                    anchors.fill: parent
                    visible: control.value !== 0
                    text: String(control.value)
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignBottom
                }
                Label {
                    objectName: "InfinityItem"
                    anchors.fill: parent
                    visible: control.value === 0
                    text: "\u221E"
                    font.pixelSize: 20
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignBottom
                }
                TapHandler { onTapped: control.beginEdit() }
            }
            TextField {
                id: edit
                objectName: "EditValueItem"
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                visible: control.isEditMode
                maximumLength: 6
                inputMethodHints: Qt.ImhDigitsOnly
                onActiveFocusChanged: if (!activeFocus) control.applyValue()
                Keys.onReturnPressed: control.applyValue()
                Keys.onEnterPressed: control.applyValue()
            }
        }
    }
}
