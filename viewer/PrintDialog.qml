import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.Viewer

// The print dialog: the printers (the system's and "Save as PDF"), the paper, the orientation, the
// copies, the task's own options with their error texts, the margins and the pages to print, beside
// a preview of the pages. It opens
// when the app's print manager hands it a task (PrintDialogModel).
Popup {
    id: dialog
    objectName: "PrintDialog"
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(880, (parent ? parent.width : 880) - 40)
    height: Math.min(600, (parent ? parent.height : 600) - 40)
    closePolicy: Popup.CloseOnEscape
    padding: 16

    property alias model: printModel
    property int page: 1

    PrintDialogModel {
        id: printModel
        Component.onCompleted: attach()
        onOpenChanged: {
            dialog.page = 1
            marginFields.reset()
            if (isOpen) dialog.open(); else dialog.close()
        }
    }
    onClosed: if (printModel.isOpen) printModel.cancel()

    // A light sheet whatever the window's scheme: the preview is white paper.
    palette.window: "#f3f3f3"
    palette.windowText: "#1b1b1b"
    palette.button: "#e1e1e1"
    palette.buttonText: "#1b1b1b"
    palette.text: "#1b1b1b"
    palette.base: "#ffffff"
    component DialogLabel: Label { color: "#1b1b1b" }
    component DialogField: TextField {
        color: "#1b1b1b"
        placeholderTextColor: "#707070"
        background: Rectangle {
            color: "#ffffff"
            border.color: parent.activeFocus ? "#0063b1" : "#8a8a8a"
            border.width: parent.activeFocus ? 2 : 1
        }
    }

    background: Rectangle { color: dialog.palette.window; border.color: "#a0a0a0"; radius: 6 }

    RowLayout {
        anchors.fill: parent
        spacing: 20

        // The preview, the paper's shape fitted into its area.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Item {
                id: previewArea
                Layout.fillWidth: true
                Layout.fillHeight: true
                PrintPreviewItem {
                    id: preview
                    objectName: "PrintPreview"
                    model: printModel
                    pageNumber: dialog.page
                    readonly property real fit: Math.min(previewArea.width, previewArea.height / aspect)
                    width: fit
                    height: fit * aspect
                    anchors.centerIn: parent
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Button { text: "<"; enabled: dialog.page > 1; onClicked: dialog.page-- }
                DialogLabel {
                    objectName: "PrintPageLabel"
                    text: printModel.pageCount > 0 ? dialog.page + " / " + printModel.pageCount : "0 / 0"
                }
                Button { text: ">"; enabled: dialog.page < printModel.pageCount; onClicked: dialog.page++ }
            }
        }

        ColumnLayout {
            Layout.preferredWidth: 300
            Layout.maximumWidth: 300
            Layout.fillHeight: true
            spacing: 6
            DialogLabel { text: printModel.title; font.pixelSize: 20; font.bold: true }

            ScrollView {
                id: choices
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true

                ColumnLayout {
                    width: choices.availableWidth
                    spacing: 6
                    DialogLabel { text: qsTr("Printer") }
                    ComboBox {
                        objectName: "PrinterBox"
                        Layout.fillWidth: true
                        model: printModel.printers
                        currentIndex: printModel.printerIndex
                        onActivated: (index) => printModel.printerIndex = index
                    }
                    DialogLabel { text: qsTr("Paper size") }
                    ComboBox {
                        objectName: "MediaSizeBox"
                        Layout.fillWidth: true
                        model: printModel.mediaSizes
                        currentIndex: printModel.mediaSizeIndex
                        onActivated: (index) => printModel.mediaSizeIndex = index
                    }
                    DialogLabel { text: qsTr("Orientation") }
                    ComboBox {
                        objectName: "OrientationBox"
                        Layout.fillWidth: true
                        model: [qsTr("Portrait"), qsTr("Landscape")]
                        currentIndex: printModel.landscape ? 1 : 0
                        onActivated: (index) => printModel.landscape = index === 1
                    }
                    DialogLabel { text: qsTr("Copies") }
                    SpinBox {
                        objectName: "CopiesBox"
                        from: 1; to: 999
                        value: printModel.copies
                        onValueModified: printModel.copies = value
                    }
                    Repeater {
                        model: printModel.options
                        delegate: ColumnLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            DialogLabel { text: modelData.name }
                            ComboBox {
                                objectName: "Option_" + modelData.id
                                Layout.fillWidth: true
                                model: modelData.items
                                textRole: "name"
                                currentIndex: modelData.currentIndex
                                onActivated: (index) => printModel.setOption(modelData.id, modelData.items[index].id)
                            }
                            DialogLabel {
                                visible: modelData.errorText !== ""
                                text: modelData.errorText
                                color: "#c42b1c"
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                            }
                        }
                    }

                    // The margins in millimetres; a change paginates again once a field is left.
                    DialogLabel { text: qsTr("Margins (mm)") }
                    RowLayout {
                        id: marginFields
                        Layout.fillWidth: true
                        spacing: 4
                        function apply() {
                            if (!printModel.setMargins(Number(marginLeft.text), Number(marginTop.text),
                                                       Number(marginRight.text), Number(marginBottom.text)))
                                reset()
                        }
                        function reset() {
                            for (const field of [marginLeft, marginTop, marginRight, marginBottom]) field.text = field.shown()
                        }
                        component MarginField: ColumnLayout {
                            property string side
                            property string label
                            property alias text: field.text
                            function shown() { return String(Number(printModel.margins[side].toFixed(2))) }
                            Layout.fillWidth: true
                            spacing: 0
                            DialogLabel { text: parent.label; font.pixelSize: 11 }
                            DialogField {
                                id: field
                                objectName: "Margin_" + parent.side
                                Layout.fillWidth: true
                                text: parent.shown()
                                validator: DoubleValidator { bottom: 0; top: 1000; decimals: 2; notation: DoubleValidator.StandardNotation }
                                onEditingFinished: marginFields.apply()
                            }
                        }
                        MarginField { id: marginLeft; side: "left"; label: qsTr("Left") }
                        MarginField { id: marginTop; side: "top"; label: qsTr("Top") }
                        MarginField { id: marginRight; side: "right"; label: qsTr("Right") }
                        MarginField { id: marginBottom; side: "bottom"; label: qsTr("Bottom") }
                    }
                    DialogLabel {
                        objectName: "MarginError"
                        visible: printModel.marginError !== ""
                        text: printModel.marginError
                        color: "#c42b1c"
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }

                    // The pages to print: empty for all, else pages and ranges.
                    DialogLabel { text: qsTr("Pages") }
                    DialogField {
                        objectName: "PageRangeBox"
                        Layout.fillWidth: true
                        placeholderText: qsTr("All, or for example 1-3, 5")
                        text: printModel.pageRange
                        onTextEdited: printModel.pageRange = text
                    }
                    DialogLabel {
                        objectName: "PageRangeError"
                        visible: printModel.pageRangeError !== ""
                        text: printModel.pageRangeError
                        color: "#c42b1c"
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    DialogLabel {
                        objectName: "PrintPageCount"
                        text: qsTr("%1 of %2 pages to print").arg(printModel.printPageCount).arg(printModel.pageCount)
                    }
                    DialogLabel {
                        visible: printModel.lastError !== ""
                        text: printModel.lastError
                        color: "#c42b1c"
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    objectName: "PrintButton"
                    text: qsTr("Print")
                    highlighted: true
                    enabled: printModel.pageCount > 0 && printModel.printPageCount > 0
                    onClicked: printModel.print()
                }
                Button {
                    objectName: "CancelPrintButton"
                    text: qsTr("Cancel")
                    onClicked: printModel.cancel()
                    contentItem: DialogLabel { text: parent.text; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                }
            }
        }
    }
}
