// The helper library's message dialog: a text, an optional title and a row of commands. Choosing a
// command or dismissing the dialog (Escape) reports one id to `reply`, which then disposes of it;
// Enter chooses the default command. Texts are shown as plain text: they carry torrent names and
// links, whose markup must neither format nor fetch anything.
import QtQuick
import QtQuick.Controls

Dialog {
    id: dialog

    property string content
    // [{ id, label }]; none: one close button
    property var commands: []
    property int cancelCommandIndex: -1
    property int defaultCommandIndex: -1
    // Receives finish(id) once.
    property QtObject reply
    property bool finished: false

    function choose(id) {
        if (finished)
            return
        finished = true
        if (reply)
            reply.finish(id)
        close()
    }

    function cancelId() {
        return cancelCommandIndex >= 0 && cancelCommandIndex < commands.length ? commands[cancelCommandIndex].id : ""
    }

    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 440, 440)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    header: Label {
        visible: dialog.title.length > 0
        text: dialog.title
        textFormat: Text.PlainText
        elide: Label.ElideRight
        font.bold: true
        padding: 12
    }

    Label {
        objectName: "content"
        width: dialog.availableWidth
        text: dialog.content
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: dialog.opened
        onActivated: dialog.chooseDefault()
    }

    function chooseDefault() {
        if (defaultCommandIndex >= 0 && defaultCommandIndex < commands.length)
            choose(commands[defaultCommandIndex].id)
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Repeater {
            model: dialog.commands.length > 0 ? dialog.commands : [{ id: "", label: qsTranslate("Orvel.UI.Helper/Resources", "CloseButton") }]
            delegate: Button {
                required property var modelData
                objectName: "command_" + modelData.id
                text: modelData.label
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: dialog.choose(modelData.id)
            }
        }
    }

    onClosed: choose(cancelId())
}
