import QtQuick

// The start of a drag of a file row out of the info page (the page then offers its completed
// files): a mouse or pen drag either way; with `byTouch`, a finger moved across the row (a finger
// moved along the list scrolls it, and holding it still opens the row's menu).
DragHandler {
    id: handler

    property bool byTouch: false
    signal dragOutRequested()

    target: null
    acceptedButtons: Qt.LeftButton
    acceptedDevices: byTouch ? PointerDevice.TouchScreen : PointerDevice.Mouse | PointerDevice.Stylus
    yAxis.enabled: !byTouch
    // A mouse drag is never the list's flick; a finger's across the row is not either.
    grabPermissions: PointerHandler.CanTakeOverFromAnything
    onActiveChanged: if (active) handler.dragOutRequested()
}
