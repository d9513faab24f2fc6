import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.Viewer

// The equalizer: switch (SwitchEQ), presets (PresetBox) and the bands' sliders, standing in
// VerticalBandRegion or lying in HorizontalBandRegion (only one shown; both hold every band).
// Gains run from -12 to 12 dB.
EqualizerControlCore {
    id: equalizer
    implicitWidth: 480
    implicitHeight: 320
    property real minimumGain: -12
    property real maximumGain: 12

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        RowLayout {
            Layout.fillWidth: true
            Switch {
                id: switchEQ
                objectName: "SwitchEQ"
                checked: equalizer.isOn
                onToggled: equalizer.onToggled(checked)
            }
            Item { Layout.fillWidth: true }
            ComboBox {
                id: presetBox
                objectName: "PresetBox"
                Layout.minimumWidth: equalizer.comboBoxMinWidth
                model: equalizer.presetCollection
                textRole: "header"
                currentIndex: equalizer.presetIndex
                onActivated: (index) => equalizer.onPresetSelected(index)
            }
        }
        RowLayout {
            id: verticalBandRegion
            objectName: "VerticalBandRegion"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: equalizer.orientation !== Qt.Horizontal
            Repeater {
                model: equalizer.bands
                delegate: ColumnLayout {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Slider {
                        objectName: "BandSlider"
                        Layout.fillHeight: true
                        Layout.alignment: Qt.AlignHCenter
                        orientation: Qt.Vertical
                        from: equalizer.minimumGain; to: equalizer.maximumGain; stepSize: 0.1
                        value: equalizer.gains, equalizer.gainAt(index)
                        onValueChanged: equalizer.onSliderChanged(index, value)
                    }
                    Label { Layout.alignment: Qt.AlignHCenter; text: modelData.header; color: "white" }
                }
            }
        }
        ColumnLayout {
            id: horizontalBandRegion
            objectName: "HorizontalBandRegion"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: equalizer.orientation === Qt.Horizontal
            Repeater {
                model: equalizer.bands
                // The rows share the height the region has (a compact flyout is short).
                delegate: RowLayout {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredHeight: 1
                    Label { Layout.preferredWidth: 56; text: modelData.header; color: "white" }
                    Slider {
                        objectName: "BandSlider"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        from: equalizer.minimumGain; to: equalizer.maximumGain; stepSize: 0.1
                        value: equalizer.gains, equalizer.gainAt(index)
                        onValueChanged: equalizer.onSliderChanged(index, value)
                    }
                }
            }
        }
    }
}
