import QtQuick

// A mouse press inside the handler's item gives `focusTarget` the keyboard focus, as a click on a
// list does on the desktop; touch and pen leave the focus where it is. Passive: the press goes on
// to the rows' own handlers.
PointHandler {
    property Item focusTarget: null

    acceptedDevices: PointerDevice.Mouse
    acceptedButtons: Qt.LeftButton | Qt.RightButton
    onActiveChanged: {
        if (active && focusTarget && !focusTarget.activeFocus)
            focusTarget.forceActiveFocus(Qt.MouseFocusReason)
    }
}
