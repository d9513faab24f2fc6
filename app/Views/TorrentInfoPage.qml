import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.ViewModels
import Rivulo.Views
import Rivulo.Views.Controls
import Orvel.UI.UWP.Controls

// One torrent in detail over TorrentInfoViewModel: its files or its peers (FilesButton,
// PeersButton), the information panel (figures, the piece map as a ring, the save folder) and the
// command bar (pause or start, add a peer, layout). The key table is the info page's
// (ViewRules.infoPageKeyDown), offered to the navigation shell first.
BaseRivuloPage {
    id: page
    objectName: "TorrentInfoPage"

    readonly property TorrentInfoViewModel infoViewModel: TorrentInfoViewModel {}
    viewModel: infoViewModel
    readonly property var vm: infoViewModel
    property bool isFilesVisible: true
    readonly property bool isPeersVisible: !isFilesVisible
    readonly property bool narrow: width < 720
    property int filesViewMode: 0
    property int peersViewMode: 0
    readonly property var filesLayout: ViewRules.filesLayout(filesViewMode)
    readonly property var peersLayout: ViewRules.peersLayout(peersViewMode)
    readonly property bool isFilterNotEmpty: isFilesVisible && filterBox.text.length > 0

    function text(key) { return qsTranslate("Resources", key) }

    // The back request: an open sub-pane first, else back to the page below.
    function onBackRequested(sender, args) {
        args.handled = navControl.closePanelsIfNeeded(false)
        if (args.handled)
            return
        if (page.pageBase.frame && page.pageBase.frame.canGoBack) {
            page.pageBase.GoBack()
            args.handled = true
        }
    }

    function doKeyDown(event) {
        if (navControl.doKeyDown(event))
            return true
        const outcome = ViewRules.infoPageKeyDown(event.key, {
            fromTextBox: Window.window.isTextBox(Window.window.activeFocusItem),
            isFilesVisible: isFilesVisible, selectedCount: 0, filesCount: vm.files.length,
            isCopyAvailable: false, isSelectionOn: false, isFilterNotEmpty: isFilterNotEmpty })
        switch (outcome.action) {
        case "Pause": if (vm.canPause) vm.pauseStart(); break
        case "Start": if (vm.canStart) vm.pauseStart(); break
        case "ClearFilter": filterBox.text = ""; vm.filterView(""); break
        case "ToggleNavigation":
            navControl.isNavigationOpen = !navControl.isNavigationOpen
            if (navControl.isNavigationOpen)
                navControl.focusMenu()
            break
        }
        if (outcome.handled)
            event.accepted = true
        return event.accepted
    }
    function doKeyUp(event) {}

    function addPeer() {
        addPeerBox.text = ViewRules.urlFromClipboard()
        addPeerDialog.open()
        addPeerBox.selectAll()
        addPeerBox.forceActiveFocus()
    }

    NavigationRootControl {
        id: navControl
        anchors.fill: parent
        mobileMode: page.mobileMode
        pageTitle: Window.window ? Window.window.title : ""
        onGoHomeRequested: {
            const frame = page.pageBase.frame
            while (frame && frame.canGoBack)
                frame.GoBack()
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // The title row: back, the torrent's name and state, the command bar.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                color: ThemeManager.theme.appBarBackgroundColor
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: navControl.displayMode === 0 ? 52 : 4
                    spacing: 4
                    GlyphButton {
                        objectName: "BackButton"; glyph: "\uE72B"; compact: true
                        label: page.text("BackButton")
                        enabled: page.pageBase.frame ? page.pageBase.frame.canGoBack : false
                        onClicked: page.pageBase.GoBack()
                    }
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Label {
                            objectName: "PageTitle"
                            text: page.vm.name
                            elide: Text.ElideRight
                            font.pixelSize: 18
                            color: ThemeManager.theme.textColor
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "StatusText"
                            text: page.vm.status + "  ·  " + page.vm.downloaded
                            color: ThemeManager.theme.subTextColor
                            font.pixelSize: 12
                        }
                    }
                    GlyphButton {
                        objectName: "PauseStartButton"; glyph: page.vm.canPause ? "\uE103" : "\uE102"; compact: page.narrow
                        label: page.text(page.vm.canPause ? "PauseAppBarButton/Label" : "StartAppBarButton/Label")
                        enabled: page.vm.isPauseStartEnabled
                        onClicked: page.vm.pauseStart()
                    }
                    GlyphButton {
                        objectName: "ViewFileButton"; glyph: "\uE768"; compact: page.narrow
                        label: page.text("ViewAppBarButton/Label")
                        visible: page.isFilesVisible
                        enabled: page.vm.isViewAvailable
                        onClicked: page.vm.viewItem()
                    }
                    GlyphButton {
                        objectName: "AddNewPeerButton"; glyph: "\uE8FA"; compact: page.narrow
                        label: page.text("AddNewPeerAppBarButton/Label")
                        onClicked: page.addPeer()
                    }
                    GlyphButton {
                        objectName: "ViewTypeButton"; compact: true
                        glyph: page.isFilesVisible ? (page.filesLayout.glyph || "\uE14C") : (page.peersLayout.glyph || "\uE154")
                        label: page.text("ChangeViewButton/Content")
                        onClicked: {
                            if (page.isFilesVisible)
                                page.filesViewMode = page.filesViewMode === 0 ? 3 : 0
                            else
                                page.peersViewMode = page.peersViewMode === 0 ? 1 : 0
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                // Files and peers.
                ColumnLayout {
                    id: itemsBlock
                    objectName: "ItemsBlock"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.margins: 8
                    spacing: 6
                    RowLayout {
                        spacing: 6
                        RadioButton {
                            id: filesButton
                            objectName: "FilesButton"
                            text: page.text("FilesButton/Content") + " (" + page.vm.files.length + ")"
                            checked: page.isFilesVisible
                            onToggled: page.isFilesVisible = true
                        }
                        RadioButton {
                            id: peersButton
                            objectName: "PeersButton"
                            text: page.text("PeersButton/Content") + " (" + page.vm.peers.length + ")"
                            checked: page.isPeersVisible
                            onToggled: page.isFilesVisible = false
                        }
                        Item { Layout.fillWidth: true }
                        TextField {
                            id: filterBox
                            objectName: "FilterBox"
                            visible: page.isFilesVisible
                            placeholderText: page.text("FilterBox/PlaceholderText")
                            selectByMouse: true
                            Layout.preferredWidth: 180
                            onTextEdited: page.vm.filterView(text)
                        }
                    }
                    ListView {
                        id: filesGridView
                        objectName: "FilesGridView"
                        visible: page.isFilesVisible
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: page.vm.files
                        spacing: 2
                        delegate: Rectangle {
                            required property QtObject modelData
                            required property int index
                            objectName: "File_" + modelData.name
                            width: filesGridView.width
                            height: page.filesLayout.isTable ? 36 : 56
                            readonly property bool selected: page.vm.selectedItems.indexOf(modelData) >= 0
                            color: selected ? ThemeManager.theme.selectionColor
                                 : index % 2 === 1 && page.filesLayout.isTable ? ThemeManager.theme.itemContrastBackgroundColor
                                                                              : ThemeManager.theme.itemBackgroundColor
                            // A click selects the file, a double click views or plays it.
                            MouseArea {
                                anchors.fill: parent
                                onClicked: page.vm.setSelectedItems([modelData])
                                onDoubleClicked: { page.vm.setSelectedItems([modelData]); page.vm.viewItem() }
                            }
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                spacing: 12
                                ColumnLayout {
                                    spacing: 2
                                    Layout.fillWidth: true
                                    Label { text: modelData.name; elide: Text.ElideRight; color: ThemeManager.theme.textColor; Layout.fillWidth: true }
                                    Label {
                                        visible: !page.filesLayout.isTable
                                        text: modelData.displayType + "  ·  " + modelData.size + "  ·  " + modelData.priority
                                        color: ThemeManager.theme.subTextColor
                                        font.pixelSize: 11
                                    }
                                }
                                ProgressBar { value: modelData.progress / 100; Layout.preferredWidth: 120 }
                                Label { text: modelData.downloaded; color: ThemeManager.theme.subTextColor; Layout.preferredWidth: 50 }
                                Label { visible: page.filesLayout.isTable; text: modelData.size; color: ThemeManager.theme.subTextColor; Layout.preferredWidth: 70 }
                                Label { visible: page.filesLayout.isTable; text: modelData.priority; color: ThemeManager.theme.subTextColor; Layout.preferredWidth: 70 }
                            }
                        }
                    }
                    ListView {
                        id: peersGridView
                        objectName: "PeersGridView"
                        visible: page.isPeersVisible
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: page.vm.peers
                        spacing: 2
                        delegate: Rectangle {
                            required property QtObject modelData
                            objectName: "Peer_" + modelData.address
                            width: peersGridView.width
                            height: 40
                            color: ThemeManager.theme.itemBackgroundColor
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                spacing: 16
                                Label { text: modelData.address; color: ThemeManager.theme.textColor; Layout.fillWidth: true }
                                Label { text: "\u2193 " + modelData.downloadSpeed; color: ThemeManager.theme.subTextColor }
                                Label { text: "\u2191 " + modelData.uploadSpeed; color: ThemeManager.theme.subTextColor }
                                Label { text: modelData.downloadedBytes; color: ThemeManager.theme.subTextColor }
                                Label { text: modelData.requests; color: ThemeManager.theme.subTextColor; Layout.rightMargin: 10 }
                            }
                        }
                    }
                }

                // The information panel.
                Rectangle {
                    id: infoPanel
                    objectName: "InfoPanel"
                    visible: !page.narrow
                    Layout.preferredWidth: 300
                    Layout.fillHeight: true
                    color: ThemeManager.theme.subPanelContrastBackgroundColor
                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 6
                        // The piece map as a ring around the progress, and the speeds' chart.
                        RingBitFieldProgress {
                            id: ring
                            objectName: "RingBitFieldControl"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredWidth: 150
                            Layout.preferredHeight: 150
                            thicknessValue: 12
                            bitField: page.vm.bitfield
                            innerContent: Label {
                                text: page.vm.downloaded
                                font.pixelSize: 24
                                color: ThemeManager.theme.textColor
                            }
                        }
                        SpeedChartControl {
                            objectName: "SpeedChart"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 70
                            downloadSpeed: page.vm.downloadingSpeed
                            uploadSpeed: page.vm.uploadingSpeed
                            currentDownloadSpeed: page.vm.downloadingSpeedValue
                            currentUploadSpeed: page.vm.uploadingSpeedValue
                            downloadChartColor: ThemeManager.theme.accentColor
                        }
                        GridLayout {
                            objectName: "GeneralInfoPanel"
                            columns: 2
                            columnSpacing: 12
                            rowSpacing: 4
                            Layout.fillWidth: true
                            Label { text: page.text("DownloadSpeedLabel/Text"); color: ThemeManager.theme.subTextColor }
                            Label { objectName: "DownloadingSpeed"; text: page.vm.downloadingSpeed; color: ThemeManager.theme.textColor }
                            Label { text: page.text("UploadSpeedLabel/Text"); color: ThemeManager.theme.subTextColor }
                            Label { text: page.vm.uploadingSpeed; color: ThemeManager.theme.textColor }
                            Label { text: page.text("DownloadedLabel/Text"); color: ThemeManager.theme.subTextColor }
                            Label { text: page.vm.downloadedBytes; color: ThemeManager.theme.textColor }
                            Label { text: page.text("UploadedLabel/Text"); color: ThemeManager.theme.subTextColor }
                            Label { text: page.vm.uploadedBytes; color: ThemeManager.theme.textColor }
                            Label { text: page.text("RatioLabel/Text"); color: ThemeManager.theme.subTextColor }
                            Label { text: page.vm.downloadRate; color: ThemeManager.theme.textColor }
                            Label { text: page.text("SeedsLabel/Text"); color: ThemeManager.theme.subTextColor }
                            Label { text: page.vm.seeds; color: ThemeManager.theme.textColor }
                            Label { text: page.text("LeechesLabel/Text"); color: ThemeManager.theme.subTextColor }
                            Label { text: page.vm.leeches; color: ThemeManager.theme.textColor }
                            Label { text: page.text("RemainingLabel/Text"); color: ThemeManager.theme.subTextColor }
                            Label { text: page.vm.timeEstimation; color: ThemeManager.theme.textColor }
                            Label { text: page.text("ElapsedLabel/Text"); color: ThemeManager.theme.subTextColor }
                            Label { text: page.vm.elapsedTime; color: ThemeManager.theme.textColor }
                        }
                        Label { text: page.text("DestinationLabel/Text"); color: ThemeManager.theme.subTextColor; Layout.topMargin: 6 }
                        Label {
                            objectName: "DestinationInfo"
                            text: page.vm.destination
                            wrapMode: Text.WrapAnywhere
                            color: ThemeManager.theme.textColor
                            Layout.fillWidth: true
                        }
                        Label { text: page.text("HashLabel/Text"); color: ThemeManager.theme.subTextColor }
                        Label {
                            text: page.vm.hash
                            wrapMode: Text.WrapAnywhere
                            color: ThemeManager.theme.textColor
                            font.pixelSize: 11
                            Layout.fillWidth: true
                        }
                        Item { Layout.fillHeight: true }
                    }
                }
            }
        }
    }

    // The add-peer dialog, filled from the clipboard when it holds an address.
    Dialog {
        id: addPeerDialog
        objectName: "AddPeerDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, page.width - 40)
        modal: true
        title: page.text("AddNewPeerAppBarButton/Label")
        contentItem: ColumnLayout {
            spacing: 12
            Label { text: page.text("AddNewPeerDialogPrompt/Text"); wrapMode: Text.WordWrap; Layout.fillWidth: true }
            TextField {
                id: addPeerBox
                objectName: "AddPeerBox"
                Layout.fillWidth: true
                selectByMouse: true
                Keys.onReturnPressed: addPeerButton.clicked()
                Keys.onEnterPressed: addPeerButton.clicked()
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    id: addPeerButton
                    objectName: "AddPeerDialogAddButton"
                    text: page.text("AddPeerDialogAddButton")
                    highlighted: true
                    onClicked: { addPeerDialog.close(); page.vm.addPeer(addPeerBox.text) }
                }
                Button {
                    text: page.text("CancelButton")
                    onClicked: addPeerDialog.close()
                }
            }
        }
    }
}
