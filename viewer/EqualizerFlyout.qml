import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.Viewer

// A flyout holding an equalizer over the control's view model: its size limits and margin bound to
// the view model's (EqualizerBindingHelper), gains and presets in, the user's moves out through the
// control's debounce, and Cancel.
Popup {
    id: flyout
    property var control
    property string equalizerName
    property int orientation: Qt.Vertical
    readonly property var vm: control ? control.vm : null
    readonly property alias equalizer: equalizer
    // The room the screen's panels take stays free.
    EqualizerBindingHelper.marginBindingPath: "equalizerPopupMargin"
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: if (control) control.onViewerFlyoutOpened()
    onClosed: if (control) control.onViewerFlyoutClosed()
    background: Rectangle { color: "#2b2b2b" }
    contentItem: ColumnLayout {
        EqualizerControl {
            id: equalizer
            objectName: flyout.equalizerName
            EqualizerBindingHelper.minWidthBindingPath: "equalizerMinWidth"
            EqualizerBindingHelper.maxWidthBindingPath: "equalizerMaxWidth"
            EqualizerBindingHelper.minHeightBindingPath: "equalizerMinHeight"
            EqualizerBindingHelper.maxHeightBindingPath: "equalizerMaxHeight"
            Layout.preferredWidth: Layout.minimumWidth
            Layout.preferredHeight: Layout.minimumHeight
            orientation: flyout.orientation
            bands: ViewerConverters.equalizerBands()
            presetCollection: ViewerConverters.equalizerPresets()
            gains: flyout.control ? flyout.control.eqGains : []
            isOn: flyout.vm !== null && flyout.vm.isEqualizerOn
            preset: flyout.vm !== null ? flyout.vm.equalizerPreset : ""
            onGainChanged: (header, freq, gain) => flyout.control.onEQGainChanged(freq, gain)
            onPresetChanged: (key, header) => flyout.control.onEQPresetChanged(key)
            onToggled: (isOn) => { if (flyout.vm !== null) flyout.vm.isEqualizerOn = isOn }
        }
        Button {
            objectName: flyout.equalizerName + "Cancel"
            Layout.alignment: Qt.AlignRight
            Layout.margins: 8
            text: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Cancel")
            onClicked: flyout.control.onEQCancelClicked()
        }
    }
}
