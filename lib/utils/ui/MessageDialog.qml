// The helper library's message dialog: a text, an optional title and a row of commands. Choosing a
// command or dismissing the dialog (Escape) reports one id to `reply`, which then disposes of it.
import QtQuick
import QtQuick.Controls

Dialog {
    id: dialog

    property string content
    // [{ id, label }]; none: one close button
    property var commands: []
    property int cancelCommandIndex: -1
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

    Label {
        width: dialog.availableWidth
        text: dialog.content
        wrapMode: Text.Wrap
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
