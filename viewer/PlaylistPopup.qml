import QtQuick
import QtQuick.Controls
import Orvel.UI.Viewer

// The playlist over the player: the view model's entries, the current one highlighted; a click (or
// Enter) plays an entry. It opens and closes with the control's isPlaylistVisible; once open, its
// list takes the keys, and Escape goes to the viewer's Escape (which closes the playlist first).
Popup {
    id: popup
    objectName: "PlaylistPopup"
    property var control
    readonly property var vm: control ? control.vm : null
    readonly property bool wanted: control !== null && control.isPlaylistVisible
    onWantedChanged: wanted ? open() : close()
    padding: 0
    // Escape goes through the viewer's order (the playlist first); a tap on the picture closes it
    // through the view model.
    closePolicy: Popup.NoAutoClose
    background: Rectangle { color: "#e6202020" }
    onOpened: {
        itemListView.currentIndex = vm !== null ? vm.selectedIndex : -1
        itemListView.forceActiveFocus(Qt.OtherFocusReason)
        if (control) control.onViewerFlyoutOpened()
    }
    onClosed: {
        if (control) {
            control.onViewerFlyoutClosed()
            if (control.isPlaylistVisible) control.handleClosePlaylist()
            control.forceActiveFocus()
        }
    }
    onHeightChanged: playlistGrid.height = height

    contentItem: Item {
        Item {
            id: playlistGrid
            objectName: "PlaylistGrid"
            width: parent.width
            ListView {
                id: itemListView
                objectName: "itemListView"
                anchors.fill: parent
                clip: true
                model: popup.vm !== null ? popup.vm.items : []
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    objectName: "PlaylistEntry"
                    width: ListView.view.width
                    text: modelData ? modelData.name : ""
                    highlighted: popup.vm !== null && index === popup.vm.selectedIndex
                    focusPolicy: Qt.NoFocus
                    onClicked: {
                        itemListView.currentIndex = index
                        popup.control.listViewItemClick(index)
                    }
                    // Space plays nothing in the playlist (Enter plays the current entry).
                    Keys.onSpacePressed: (event) => { event.accepted = true }
                    Keys.onReleased: (event) => { if (event.key === Qt.Key_Space) event.accepted = true }
                }
                Keys.onEscapePressed: popup.control.onEscape()
                Keys.onReturnPressed: popup.control.listViewItemClick(currentIndex)
                Keys.onEnterPressed: popup.control.listViewItemClick(currentIndex)
            }
        }
    }
}
