import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.UWP.Controls

// A one-line text prompt (add link, search, add peer). showAsync(callback) opens it and calls
// back once with the result: 1 Primary (the button or Enter, also in an empty box), 2 Secondary
// (the button or Escape), 0 None (closed otherwise). The primary button is enabled only while
// there is text; text already in the box is selected when it opens.
CustomContentDialog {
    id: dialog

    property alias text: box.text
    property string prompt
    property string primaryButtonText: qsTranslate("Resources", "OkButton")
    property string secondaryButtonText: qsTranslate("Resources", "CancelButton")
    property var pendingCallback: null
    readonly property int resultNone: 0
    readonly property int resultPrimary: 1
    readonly property int resultSecondary: 2

    closePolicy: Popup.NoAutoClose

    function complete(result) {
        const callback = pendingCallback
        pendingCallback = null
        if (callback)
            callback(result)
    }
    function showAsync(callback) {
        pendingCallback = callback || null
        open()
    }
    onOpened: {
        box.forceActiveFocus()
        if (box.text.length > 0)
            box.selectAll()
    }
    onClosed: complete(resultNone)

    ColumnLayout {
        spacing: 12
        Label {
            objectName: "PromptText"
            text: dialog.prompt
            visible: text.length > 0
            wrapMode: Text.Wrap
            Layout.maximumWidth: 420
        }
        TextField {
            id: box
            objectName: "TextBox"
            Layout.preferredWidth: 420
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    dialog.complete(dialog.resultPrimary)
                    dialog.close()
                    event.accepted = true
                } else if (event.key === Qt.Key_Escape) {
                    dialog.complete(dialog.resultSecondary)
                    dialog.close()
                    event.accepted = true
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "PrimaryButton"
                text: dialog.primaryButtonText
                enabled: box.text.length > 0
                Layout.fillWidth: true
                onClicked: { dialog.complete(dialog.resultPrimary); dialog.close() }
            }
            Button {
                objectName: "SecondaryButton"
                text: dialog.secondaryButtonText
                Layout.fillWidth: true
                onClicked: { dialog.complete(dialog.resultSecondary); dialog.close() }
            }
        }
    }
}
