import QtQuick
import QtQuick.Controls

// A flyout of the viewer that shows a shared panel: on its first opening the panel leaves its
// place in the layout and moves into whichever flyout opens (two flyouts can share one panel).
// While it is open the view model keeps the pointer and the overlay (viewer's UIRequested).
Popup {
    id: flyout
    property Item popupItem
    property var viewer
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    contentItem: Item {
        id: host
        implicitWidth: flyout.popupItem ? flyout.popupItem.implicitWidth : 0
        implicitHeight: flyout.popupItem ? flyout.popupItem.implicitHeight : 0
    }
    onAboutToShow: {
        if (popupItem) {
            popupItem.parent = host
            popupItem.anchors.fill = host
            popupItem.visible = true
        }
    }
    onOpened: if (viewer) viewer.onViewerFlyoutOpened()
    onClosed: if (viewer) viewer.onViewerFlyoutClosed()
}
