import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.UWP.Controls
import Orvel.UI.Viewer

// The volume panel: mute button and slider, standing (MuteButtonGrid, SliderElement) or lying
// (MuteButtonGrid1, SliderElement1). The slider shows the volume as 0 … 100.
VolumePopupCore {
    id: popup
    readonly property string muteGlyph: SymbolGlyphs.glyph(volumeIcon.codePointAt(0))
    readonly property string glyphFont: SymbolGlyphs.fontFamily
    implicitWidth: isHorizontal ? 280 : 64
    implicitHeight: isHorizontal ? 56 : 220

    Rectangle {
        id: volumeCtrl
        objectName: "VolumeCtrl"
        anchors.fill: parent
        color: popup.popupBackground.a > 0 ? popup.popupBackground : "#2b2b2b"
        Component.onCompleted: popup.volumePopupOnLoaded()

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 6
            visible: !popup.isHorizontal
            Slider {
                id: sliderElement
                objectName: "SliderElement"
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignHCenter
                orientation: Qt.Vertical
                from: 0; to: 100
                value: ViewerConverters.volumeToDouble(popup.volume)
                onValueChanged: popup.volumeSliderOnValueChanged(value)
                Keys.onPressed: (event) => {
                    const v = popup.onSliderKeyDown(event.key, value, from, to)
                    if (!isNaN(v)) { value = v; event.accepted = true }
                }
            }
            MuteButton { objectName: "MuteButtonGrid"; Layout.alignment: Qt.AlignHCenter }
        }

        RowLayout {
            anchors.fill: parent
            anchors.margins: 6
            visible: popup.isHorizontal
            MuteButton { objectName: "MuteButtonGrid1" }
            Slider {
                id: sliderElement1
                objectName: "SliderElement1"
                Layout.fillWidth: true
                from: 0; to: 100
                value: ViewerConverters.volumeToDouble(popup.volume)
                onValueChanged: popup.volumeSliderOnValueChanged(value)
            }
            Label {
                objectName: "VolumeText"
                text: ViewerConverters.volumeToString(popup.volume)
                color: "white"
            }
        }
    }

    component MuteButton: ToolButton {
        id: mute
        objectName: "MuteButton"
        opacity: hovered ? 0.7 : 1.0
        text: popup.muteGlyph
        font.family: popup.glyphFont
        font.pixelSize: 22
        onClicked: popup.onMuteBtnClicked()
    }
}
