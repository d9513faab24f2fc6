import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Views.Controls

// The share sheet over a page: what the page's view model put in its ShareRequest (its title and
// text, or the failure the user is told), and the targets: the page's providers (each
// { title, icon, backgroundColor, action(operation) }, in order) and, when the package has files,
// "CopyFiles", which puts them on the clipboard as a file list. A target closes the sheet once
// its work is done; Escape or a click outside closes it without sharing. show(request, providers)
// opens it; `opened`/`closed` follow the popup's.
Popup {
    id: sheet
    objectName: "ShareSheet"

    property ShareRequest request: null
    property var providers: []
    // A provider's operation: { data: { applicationLink }, request, reportCompleted() }.
    signal targetCompleted(string title)

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(360, parent ? parent.width - 24 : 360)
    modal: true
    focus: true
    padding: 16
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: Rectangle { color: "#80000000" }

    function show(request, providers) {
        sheet.request = request
        sheet.providers = providers || []
        open()
    }
    function run(provider) {
        const request = sheet.request
        provider.action({
            data: { applicationLink: request ? request.applicationLink : "" },
            request: request,
            reportCompleted: function() { sheet.targetCompleted(provider.title); sheet.close() }
        })
    }

    Connections {
        target: sheet.request
        function onFilesCopied(count) { sheet.targetCompleted("CopyFiles"); sheet.close() }
    }

    contentItem: ColumnLayout {
        spacing: 10
        Label {
            objectName: "ShareSheetHeader"
            text: qsTranslate("Resources", "ShareAllAppBarButton/Label")
            font.pixelSize: 20
        }
        Label {
            objectName: "ShareSheetTitle"
            visible: text.length > 0
            text: sheet.request ? sheet.request.title : ""
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            objectName: "ShareSheetFailure"
            visible: text.length > 0
            text: sheet.request ? sheet.request.failure : ""
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Repeater {
            model: sheet.request && sheet.request.failure.length === 0 ? sheet.providers : []
            Button {
                required property var modelData
                objectName: "ShareTarget:" + modelData.key
                text: modelData.title
                Layout.fillWidth: true
                background: Rectangle {
                    color: parent.down ? Qt.darker(parent.modelData.backgroundColor, 1.2) : parent.modelData.backgroundColor
                    radius: 2
                }
                onClicked: sheet.run(modelData)
            }
        }
        Button {
            objectName: "ShareTarget:CopyFiles"
            visible: sheet.request !== null && sheet.request.failure.length === 0 && sheet.request.hasStorageItems
            enabled: sheet.request !== null && !sheet.request.isCopying
            text: qsTranslate("Resources", "CopyFiles")
            Layout.fillWidth: true
            onClicked: sheet.request.copyFiles()
        }
        Label {
            objectName: "ShareSheetEmpty"
            visible: sheet.request !== null && sheet.request.failure.length === 0 && !sheet.request.hasStorageItems
                     && sheet.providers.length === 0
            text: qsTranslate("Resources", "NothingToShareLabel")
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
