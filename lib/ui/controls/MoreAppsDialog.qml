import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// More apps of the publisher: Yes searches the store for them, Cancel closes.
CustomContentDialog {
    id: dialog
    property alias publisherName: apps.publisherName
    readonly property MoreAppsDialogCore apps: MoreAppsDialogCore { id: apps }

    Label {
        objectName: "MoreAppsMessage"
        width: Math.min(400, implicitWidth)
        wrapMode: Text.Wrap
        text: apps.text("MoreAppsMessage")
    }

    footer: Row {
        spacing: 8
        padding: 12
        layoutDirection: Qt.RightToLeft
        Button {
            objectName: "CancelButton"
            text: apps.text("CancelButton")
            onClicked: dialog.reject()
        }
        Button {
            objectName: "YesButton"
            text: apps.text("YesButton")
            highlighted: true
            onClicked: dialog.accept()
        }
    }
    onAccepted: apps.searchPublisher()
}
