import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.UWP.Controls
import Orvel.UI.Viewer

// The document area: the text command bar (save, print) over the editor ("RichTextEditor"), or the
// data view ("DataScrollViewer" with "DataTextBlock") for plain data items.
DocViewerControlCore {
    id: docViewer
    objectName: "DocViewer"
    property var viewModel: null
    editorDocument: richTextEditor.textDocument

    Rectangle { anchors.fill: parent; color: "#1f1f1f" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: docViewer.isEditorVisible

        RowLayout {
            id: textCommandBar
            objectName: "TextCommandBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Label {
                Layout.leftMargin: 12
                Layout.fillWidth: true
                text: docViewer.viewModel !== null ? docViewer.viewModel.videoName : ""
                color: "white"
                elide: Text.ElideRight
            }
            PlayerButton {
                objectName: "SaveButton"
                glyph: 0xE74E
                label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Save")
                visible: docViewer.viewModel !== null && docViewer.viewModel.isDocEditable
                enabled: docViewer.isContentModified
                onClicked: docViewer.save()
            }
            PlayerButton {
                objectName: "DocPrintButton"
                glyph: 0xE749
                label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Print")
                visible: docViewer.viewModel !== null && docViewer.viewModel.canDocPrint
                onClicked: if (docViewer.viewModel !== null) docViewer.viewModel.printCommand.Execute()
            }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TextArea {
                id: richTextEditor
                objectName: "RichTextEditor"
                readOnly: docViewer.isReadOnly
                wrapMode: TextEdit.Wrap
                color: "white"
                selectionColor: "#3a6fd8"
                background: Rectangle { color: "#1f1f1f" }
                font.family: "monospace"
                font.pixelSize: 16
                selectByMouse: true
                Keys.priority: Keys.BeforeItem
                Keys.onPressed: (event) => { event.accepted = docViewer.onEditorKeyDown(event.key, event.modifiers) }
            }
        }
    }

    ScrollView {
        id: dataScrollViewer
        objectName: "DataScrollViewer"
        anchors.fill: parent
        visible: docViewer.isDataVisible
        Label {
            objectName: "DataTextBlock"
            width: dataScrollViewer.availableWidth
            text: docViewer.dataText
            wrapMode: Text.Wrap
            color: "white"
            padding: 12
        }
    }

    Component.onDestruction: docViewer.onUnloaded()
}
