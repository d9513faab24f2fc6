import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.UWP.Controls

// How to remove a torrent: the torrent only, with its files, or only its files; Cancel runs
// nothing. Each showing runs at most one command, however many clicks reach the buttons (a double
// click ran two removals). showAsync() opens it.
CustomContentDialog {
    id: dialog

    property var removeTorrentCommand: null
    property var removeTorrentWithContentCommand: null
    property var removeContentCommand: null
    property bool commandTaken: false

    title: qsTranslate("Resources", "RemoveAppBarButton/Label")
    closePolicy: Popup.CloseOnEscape

    function showAsync() {
        commandTaken = false
        open()
    }
    function choose(command) {
        if (commandTaken)
            return
        commandTaken = true
        close()
        if (command && command.canExecute !== false)
            command.Execute(null)
    }

    ColumnLayout {
        spacing: 12
        Label {
            objectName: "PromptText"
            text: qsTranslate("Resources", "RemoveTorrentDialogText")
            wrapMode: Text.Wrap
            Layout.maximumWidth: 420
        }
        Button {
            objectName: "RemoveButton"
            text: qsTranslate("Resources", "RemoveButton")
            Layout.fillWidth: true
            onClicked: dialog.choose(dialog.removeTorrentCommand)
        }
        Button {
            objectName: "RemoveWithContentButton"
            text: qsTranslate("Resources", "RemoveFilesButton")
            Layout.fillWidth: true
            onClicked: dialog.choose(dialog.removeTorrentWithContentCommand)
        }
        Button {
            objectName: "RemoveContentButton"
            text: qsTranslate("Resources", "RemoveOnlyFilesButton")
            Layout.fillWidth: true
            onClicked: dialog.choose(dialog.removeContentCommand)
        }
        Button {
            objectName: "CancelButton"
            text: qsTranslate("Resources", "CancelButton")
            Layout.fillWidth: true
            onClicked: dialog.choose(null)
        }
    }
}
