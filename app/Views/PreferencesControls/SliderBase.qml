import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Views.BaseControls

// A labelled adaptive slider: value is the slider's adapted value; the user's moves write it.
Control {
    id: control
    property string text
    property Item contentSource: null
    property real value: 0
    property QtObject adapter: null
    // The user moved the slider (value is written already).
    signal moved()

    contentItem: ColumnLayout {
        spacing: 2
        Label { objectName: "TextItem"; text: control.text; visible: text.length > 0; Layout.fillWidth: true; elide: Text.ElideRight }
        Item {
            objectName: "ContentItem"
            Layout.fillWidth: true
            implicitHeight: control.contentSource ? control.contentSource.implicitHeight : 0
            data: control.contentSource ? [control.contentSource] : []
        }
        AdaptiveSlider {
            id: slider
            objectName: "SliderItem"
            Layout.fillWidth: true
            adapter: control.adapter
            adaptiveValue: control.value
            // Only the user's moves write the value back: the slider's own clamping of a value it
            // was given (an unlimited 0 below the adapter's minimum, while it is built) is none.
            onAdaptiveValueChanged: {
                if (userMoving) {
                    control.value = adaptiveValue
                    control.moved()
                }
            }
        }
    }
}
