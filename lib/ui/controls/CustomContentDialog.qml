import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// A modal dialog whose dim layer follows its theme and whose arrows move the focus.
Dialog {
    id: dialog
    property int requestedTheme: 0
    default property alias content: body.data
    readonly property CustomContentDialogCore core: CustomContentDialogCore { }
    modal: true
    anchors.centerIn: Overlay.overlay

    Overlay.modal: Rectangle {
        color: dialog.core.dimmingColor(dialog.requestedTheme, "#80000000")
    }

    contentItem: FocusScope {
        id: body
        objectName: "BackgroundElement"
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        Keys.onPressed: (event) => { event.accepted = dialog.core.handleKey(event.key) }
    }
}
