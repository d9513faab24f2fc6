import QtQuick
import Orvel.UI.Viewer

// A seek bar of the viewer's layouts over the control's view model: the position and duration,
// the current entry's downloaded range, a seek on release, and the keys it leaves to the viewer.
PlayerSeeker {
    id: seeker
    property var control
    readonly property var vm: control ? control.vm : null
    from: 0
    to: Math.max(vm !== null ? vm.naturalDuration : 0, 0.001)
    value: vm !== null ? vm.seekerPosition : 0
    onMoved: if (vm !== null) vm.seekerPosition = value
    onActiveFocusChanged: if (activeFocus && control) control.onSliderGotFocus()
    downloadProgress: vm !== null && vm.selectedItem ? vm.selectedItem.downloadProgress : 0
    downloadProgressOffset: vm !== null && vm.selectedItem ? vm.selectedItem.downloadProgressOffset : 0
    onDragStarted: if (control) control.sliderControlOnDragStarted()
    onDragEnded: if (control) control.sliderControlOnDragEnded()
    onKeyLeft: (key, modifiers, autoRepeat) => { if (control) control.doKeyDown(key, modifiers, autoRepeat) }
}
