import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI
import Orvel.UI.UWP.Controls
import AppPromotion.UWP

// The promotion popup: the title row, the app tiles beside the selected app's detail (one of them
// alone when narrow), a progress ring while loading, and the close button.
PromotionDetailControlCore {
    id: control

    readonly property var vm: control.viewModel
    readonly property var theme: vm ? vm.theme : undefined
    readonly property bool narrow: vm ? vm.isNarrow : false

    function tr(key) { return qsTranslate("AppPromotion.UWP/Resources", key) }
    // The texts' symbol glyphs come from a Windows symbol font; here they are shown in words and
    // stars every desktop font has.
    function glyphs(text) {
        var map = { "\ue1cf": "\u2605", "\uf0e7": "\u00BD", "\ue1ce": "\u2606", "\uec64": "Devices", "\ue8cc": "Mobile",
                    "\uec4e": "PC", "\ue25a": "Phone", "\ue70a": "Tablet", "\ue990": "Xbox" }
        var out = ""
        for (var i = 0; i < text.length; ++i) out += map[text[i]] !== undefined ? map[text[i]] : text[i]
        return out
    }
    // The detail pane shows what the view model selects (a list's SelectedApplication too).
    Connections {
        target: control.vm
        function onSelectedItemChanged() {
            var apps = control.vm.applications
            for (var i = 0; i < apps.length; ++i)
                if (apps[i] === control.vm.selectedItem) detailElement.selectedIndex(i)
        }
    }
    function themed(name, fallback) { return theme && theme[name] !== undefined ? theme[name] : fallback }

    ItemHelper { id: itemHelper; objectName: "ItemHelper" }

    states: [
        State { name: "Normal" },
        State { name: "Narrow" }
    ]

    Rectangle {
        id: popupBorder
        objectName: "PopupBorder"
        anchors.centerIn: parent
        width: 670
        height: 500
        radius: control.themed("cornerRadius", 0)
        color: control.themed("backgroundColor", "white")
        border.color: control.themed("borderColor", "gray")
        border.width: control.narrow ? 0 : 1
        clip: true

        ColumnLayout {
            id: popupContent
            objectName: "PopupContent"
            anchors.fill: parent
            anchors.margins: popupBorder.border.width
            spacing: 0

            Rectangle {
                id: popupTitleElement
                objectName: "PopupTitleElement"
                Layout.fillWidth: true
                Layout.preferredHeight: control.vm && control.vm.isTitleVisible ? 44 : 0
                visible: Layout.preferredHeight > 0
                color: "transparent"
                Label {
                    objectName: "PopupTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    text: control.vm ? control.vm.appTitle : ""
                    color: control.themed("popupMobileTitleColor", "black")
                    font.pixelSize: 20
                    font.capitalization: control.vm ? BoolToTypography.Convert(control.vm.isTitleAllSmallCaps) : Font.MixedCase
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                BusyIndicator {
                    objectName: "ProgressRing"
                    anchors.centerIn: parent
                    running: control.vm ? control.vm.isLoading : false
                    visible: running
                    palette.dark: control.themed("progressRingColor", "#0078d7")
                }

                DetailView {
                    id: detailElement
                    objectName: "DetailElement"
                    anchors.fill: parent
                    visible: !(control.vm && control.vm.isLoading)
                    itemsSource: control.vm ? control.vm.applicationsModel : null
                    navigateItemTemplate: tileTemplate
                    detailContentTemplate: detailTemplate
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "CancelButton"
                    text: control.tr("Cancel/Content")
                    onClicked: control.onCancelClicked()
                }
            }
        }
    }

    Component {
        id: tileTemplate
        Item {
            id: tile
            readonly property var app: parent ? parent.modelData : null
            readonly property bool selected: app ? app.isSelected : false
            function fg(color) { return NavigateItemBrushHelper.ForegroundBrush(color, control.themed("selectionTextColor", "white"), tile.selected) }
            implicitHeight: 72
            implicitWidth: 280
            Rectangle {
                anchors.fill: parent
                anchors.rightMargin: itemHelper.margin.right
                anchors.bottomMargin: itemHelper.margin.bottom
                color: tile.selected && !NavigateItemBrushHelper.isNarrow ? itemHelper.selectBackgroundColor : itemHelper.listBackgroundColor
            }
            Row {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                Rectangle {
                    objectName: "TileLogo"
                    width: 56
                    height: 56
                    color: tile.app ? tile.app.backgroundColorBrush : "transparent"
                    border.color: control.themed("itemImageBorderColor", "lightgray")
                    Image {
                        anchors.fill: parent
                        anchors.margins: 4
                        visible: tile.app ? !tile.app.isSymbolImage : false
                        source: tile.app && !tile.app.isSymbolImage ? tile.app.smallLogoImageUri : ""
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                    }
                    Label {
                        anchors.centerIn: parent
                        visible: tile.app ? tile.app.isSymbolImage : false
                        text: tile.app ? tile.app.symbolImageText : ""
                        color: tile.app ? tile.app.symbolImageColorBrush : "white"
                        font.pixelSize: 28
                    }
                }
                Column {
                    spacing: 1
                    Label { text: tile.app ? tile.app.name : ""; color: tile.fg(control.themed("itemTitleColor", "black")); font.bold: true }
                    Label { text: tile.app ? tile.app.appType : ""; color: tile.fg(control.themed("itemTypeColor", "gray")) }
                    Label {
                        visible: tile.app ? !tile.app.isComingSoon : false
                        text: tile.app ? control.glyphs(tile.app.ratingText + "  " + tile.app.supportedPlatformsText) : ""
                        color: tile.fg(control.themed("itemRatingColor", "gray"))
                    }
                    Label {
                        visible: tile.app ? tile.app.isComingSoon : false
                        text: control.tr("ComingSoon/Text")
                        color: control.themed("itemComingSoonColor", "orange")
                    }
                }
            }
        }
    }

    Component {
        id: detailTemplate
        Rectangle {
            id: detail
            readonly property var app: parent ? parent.content : null
            color: control.themed("detailBackgroundColor", "white")
            visible: app !== null && app !== undefined
            Flickable {
                anchors.fill: parent
                contentHeight: detailColumn.implicitHeight + 16
                clip: true
                ColumnLayout {
                    id: detailColumn
                    x: 12
                    y: 8
                    width: detail.width - 24
                    spacing: 6
                    Label {
                        visible: detail.app ? detail.app.applicationTitleVisibility : false
                        text: detail.app ? detail.app.appTitle : ""
                        color: control.themed("popupTitleColorBrush", "black")
                    }
                    Rectangle {
                        objectName: "WideLogo"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 120
                        color: detail.app ? detail.app.backgroundColorBrush : "transparent"
                        Image {
                            anchors.fill: parent
                            source: detail.app && !detail.app.isSymbolImage ? detail.app.wideLogoImageUri : ""
                            fillMode: Image.PreserveAspectFit
                            asynchronous: true
                        }
                    }
                    Label {
                        objectName: "DetailName"
                        text: detail.app ? detail.app.name : ""
                        color: control.themed("appTitleColor", "black")
                        font.pixelSize: 20
                        font.bold: true
                    }
                    HyperlinkHandButton {
                        objectName: "PublisherLink"
                        text: detail.app ? detail.app.publisher : ""
                        palette.link: control.themed("appPublisherColor", "#0063b1")
                        padding: 0
                        onClicked: control.onPublisherClicked()
                    }
                    Label { text: detail.app ? control.glyphs(detail.app.ratingText) : ""; color: control.themed("appRatingColor", "gray") }
                    Label { text: detail.app ? detail.app.briefDescription : ""; color: control.themed("appBriefDescriptionColor", "gray") }
                    Label { text: detail.app ? control.glyphs(detail.app.supportedPlatformsText) : ""; color: control.themed("appSupportColor", "gray") }
                    Button {
                        objectName: "StoreButton"
                        visible: detail.app ? detail.app.isStoreButton : false
                        enabled: detail.app ? !detail.app.isComingSoon : false
                        text: detail.app && detail.app.isComingSoon ? control.tr("ComingSoon/Text") : control.tr("ViewInStore/Content")
                        palette.buttonText: detail.app && detail.app.isComingSoon ? control.themed("appComingSoonForegroundColor", "white") : itemHelper.downloadForegroundColor
                        palette.button: detail.app && detail.app.isComingSoon ? control.themed("appComingSoonBackgroundColor", "gray") : control.themed("appDownloadBackgroundColor", "#0078d7")
                        onClicked: {
                            if (detail.app) detail.app.viewInStoreCommand.Execute()
                            control.onViewInStoreClicked()
                        }
                    }
                    Label {
                        objectName: "DetailDescription"
                        Layout.fillWidth: true
                        text: detail.app ? detail.app.description : ""
                        color: control.themed("appDescriptionColor", "black")
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
