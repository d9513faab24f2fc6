import QtQuick

// A flip view: one item per page, flipped by swiping; the Left and Right keys never flip it (the
// viewer handles them), and the mouse wheel can be ignored.
ListView {
    id: view
    property bool ignoreDefaultPointerWheel: false

    orientation: ListView.Horizontal
    snapMode: ListView.SnapOneItem
    highlightRangeMode: ListView.StrictlyEnforceRange
    boundsBehavior: Flickable.StopAtBounds
    keyNavigationEnabled: false
    // The neighbours of the current item are realized too.
    cacheBuffer: Math.max(0, width)

    Keys.onLeftPressed: (event) => { event.accepted = true }
    Keys.onRightPressed: (event) => { event.accepted = true }

    WheelHandler {
        enabled: view.ignoreDefaultPointerWheel
        onWheel: (event) => { event.accepted = true }
    }
}
