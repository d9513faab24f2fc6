import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// The inside of every command bar: content on the left, the primary commands, the "…" button
// and its menu of secondary commands. The menu opens above the bar, or below it in "…OpenDown".
Item {
    id: layoutRoot
    objectName: "LayoutRoot"
    property CommandBarCore bar
    anchors.fill: parent

    VisualStateManager.groups: [
        VisualStateGroup {
            name: "DisplayModeStates"
            states: [
                State { name: "CompactClosed" },
                State {
                    name: "CompactOpenUp"
                    PropertyChanges { target: overflowMenu; y: -overflowMenu.height }
                },
                State {
                    name: "CompactOpenDown"
                    PropertyChanges { target: overflowMenu; y: layoutRoot.height }
                }
            ]
        }
    ]

    Item {
        id: contentHost
        objectName: "ContentControl"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        implicitWidth: layoutRoot.bar && layoutRoot.bar.content ? layoutRoot.bar.content.implicitWidth : 0
        width: implicitWidth
    }

    Row {
        id: primaryHost
        objectName: "PrimaryItemsHost"
        anchors.right: moreButton.visible ? moreButton.left : parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
    }

    ToolButton {
        id: moreButton
        objectName: "MoreButton"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        implicitWidth: 40
        text: "\u2026"
        font.pixelSize: 20
        visible: layoutRoot.bar !== null && layoutRoot.bar.secondaryCount > 0
        onClicked: layoutRoot.bar.isOpen = !layoutRoot.bar.isOpen
    }

    Menu {
        id: overflowMenu
        objectName: "OverflowMenu"
        x: layoutRoot.width - width
        y: -height
        width: 220
        onClosed: if (layoutRoot.bar) layoutRoot.bar.isOpen = false
        Column {
            id: secondaryHost
            objectName: "SecondaryItemsHost"
            width: overflowMenu.availableWidth
        }
    }

    Connections {
        target: layoutRoot.bar
        function onIsOpenChanged() {
            if (layoutRoot.bar.isOpen) overflowMenu.open(); else overflowMenu.close()
        }
    }
}
