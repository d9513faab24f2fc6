import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI
import Orvel.UI.UWP.Controls

// The page: picture and title (a second title row when narrow), app name, publisher link,
// version and date, the description, share and cancel buttons.
WhatsNewControlCore {
    id: control

    Rectangle {
        id: root
        objectName: "Root"
        anchors.centerIn: parent
        width: 392
        height: 500
        color: control.backgroundColor
        border.color: control.borderColor
        border.width: 1
        clip: true

        ColumnLayout {
            id: whatsNewPage
            objectName: "WhatsNewPage"
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8

            // The picture band; with neither a picture (none given, or none loaded) nor a colour of
            // its own, only the title's row, so that the title does not sit below an empty box.
            Rectangle {
                readonly property bool pictured: titleImage.status === Image.Ready || titleImage.status === Image.Loading ||
                                                 control.imageBackground.a > 0
                Layout.fillWidth: true
                Layout.preferredHeight: control.mode === 1 ? 0 : (pictured ? 160 : titleBlock.implicitHeight + 16)
                visible: control.mode !== 1
                color: control.imageBackground
                Image {
                    id: titleImage
                    objectName: "TitleImage"
                    anchors.fill: parent
                    source: control.image
                    asynchronous: true
                    fillMode: [Image.Pad, Image.Stretch, Image.PreserveAspectFit, Image.PreserveAspectCrop][Math.max(0, Math.min(3, control.imageStretch))]
                }
                Label {
                    id: titleBlock
                    objectName: "TitleBlock"
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 8
                    anchors.leftMargin: parent.pictured ? 8 : 0
                    text: control.title
                    color: control.textColor
                    font.pixelSize: 24
                }
            }
            RowLayout {
                objectName: "MobileTitleRow"
                visible: control.mode === 1
                Layout.fillWidth: true
                Label {
                    objectName: "MobileTitle"
                    Layout.fillWidth: true
                    text: control.title
                    color: control.textColor
                    font.pixelSize: 24
                    wrapMode: Text.Wrap
                }
            }
            Label {
                text: control.appName
                color: control.textColor
                font.pixelSize: 18
                font.bold: true
            }
            HyperlinkHandButton {
                objectName: "PublisherLink"
                visible: control.publisher.length > 0
                text: control.publisher
                palette.link: control.publisherColor
                padding: 0
                onClicked: control.onPublisherClick()
            }
            RowLayout {
                spacing: 12
                Label { text: control.version; color: control.textColor }
                Label { text: control.date; color: control.textColor }
            }
            ScrollView {
                objectName: "DescriptionScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                Label {
                    width: parent.width
                    text: control.description
                    color: control.textColor
                    wrapMode: Text.Wrap
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "ShareButton"
                    text: "\u2197 Twitter"
                    visible: control.twitterUrl.length > 0
                    onClicked: control.onTwitter()
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "CancelButton"
                    text: qsTranslate("Resources", "Cancel")
                    onClicked: control.onCancelClicked()
                }
            }
        }
    }
}
