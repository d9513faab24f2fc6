import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.ViewModels
import Rivulo.Views
import Rivulo.Views.PreferencesControls
import Orvel.UI.UWP.Controls
import Orvel.UI.UWP.Hierarchy
import Orvel.UniversalBanner.UWP
// After the library's hierarchy: HierarchyGridView is the app's.
import Rivulo.Views.Controls

// The page shown before a torrent is added: its name (renamable), its files as a check-box tree
// or a grid, a filter, the view modes, general information, the target folder, the speed limit,
// two banners, Add and Cancel.
// Decisions live in AddTorrentViewModel; the page keeps its selection, name and view mode in step
// with the controls (AddTorrentPageCore holds the tables and the walk over the ticked files).
BaseRivuloPage {
    id: page
    objectName: "AddTorrentPage"

    readonly property AddTorrentViewModel vm: AddTorrentViewModel {}
    viewModel: vm
    readonly property AddTorrentPageCore core: AddTorrentPageCore { viewModel: page.vm }
    property bool canSelect: false
    // Banners only where advertising is on and has a server to ask.
    readonly property bool showsBanners: vm.adsModel.isAdsActive && vm.adsModel.policyUrl.length > 0
    property bool leavingPage: false
    readonly property var filesSetup: core.setupForMode(vm.filesSelectedViewType)
    readonly property var gridSetup: core.gridLayout(isNarrowView, filesSetup.listLayout === true, mobileMode)
    // The grid's item template: the tree mode leaves it as it was.
    property string gridItemTemplate: "TorrentFileTemplate"
    readonly property alias treeCore: filesTree.core

    function text(key) { return qsTranslate("Resources", key) }

    // ---- navigation
    function onNavigatedToOverride(parameter, mode) {
        core.updateSelection(false)
        vm.isTorrentNameEditMode = false
        applyFilesView()
        if (pageBase.frame)
            pageBase.frame.backButtonVisible = !vm.isXBox
    }
    function onNavigatedFromOverride() {
        core.clearSelection()
    }
    // (The view model's two events start with a capital: no handler name reaches them.)
    Component.onCompleted: {
        vm.MetadataLoaded.connect(function() { if (page.pageBase.isOnPage) page.selectAll() })
        vm.FilesViewModeChanged.connect(function() { if (page.pageBase.isOnPage) page.applyFilesView() })
        if (mobileMode)
            onMobileModeChangedOverride()
    }

    // The layout log follows what the page shows.
    Connections {
        target: page.vm
        function onDisplayNameChanged() { page.logLayout() }
        function onSelectedItemsTextChanged() { page.logLayout() }
    }

    // ---- files view
    function applyFilesView() {
        if (filesSetup.changesGrid)
            gridItemTemplate = filesSetup.itemTemplate
        hierarchyView.navigate(filesSetup.form)
        logLayout()
    }
    function onThemeChangedOverride() { filesGrid.updateItems() }

    // ---- selection
    function selectAll() {
        if (!canSelect)
            return
        filesTree.core.checkAllToggles()
        core.updateSelection(true)
    }
    function clearSelection() {
        filesTree.core.uncheckAllToggles()
        core.updateSelection(true)
    }
    // The first time the tree shows rows it may select (metadata may have come before).
    function treeLoaded() {
        if (canSelect || filesTree.count === 0)
            return
        canSelect = true
        selectAll()
    }

    // ---- renaming
    function startEditName() {
        nameEditor.confirmText = vm.displayName
        vm.isTorrentNameEditMode = true
        nameEditor.activate()
        logLayout()
    }
    function stopEditName() {
        vm.isTorrentNameEditMode = false
        logLayout()
    }
    function stopEditNameIfNeeded() {
        if (!vm.isTorrentNameEditMode)
            return false
        stopEditName()
        return true
    }

    // ---- keys and back
    function doKeyDown(event) {
        if (event.accepted)
            return
        const result = core.pageKey(event.key, event.modifiers)
        switch (result.action) {
        case "SelectAll": selectAll(); break
        case "ClearSelection": clearSelection(); break
        case "Start": vm.startCommand.Execute(null); break
        case "GoBack": onBackButton(); break
        }
        if (result.handled)
            event.accepted = true
    }
    function onBackRequested(sender, args) {
        const frame = pageBase.frame
        if (!frame || !frame.canGoBack)
            return
        if (!stopEditNameIfNeeded())
            onBackButton()
        args.handled = true
    }
    function onBackButton() {
        const frame = pageBase.frame
        if (!frame || !frame.canGoBack || leavingPage)
            return
        leavingPage = true
        frame.GoBack()
        core.onBack()
    }

    // ---- layouts
    function onMobileModeChangedOverride() {
        if (mobileMode) {
            mobilePivot.visible = true
            moveElementFromPanelToPanel(infoPanel, infoPanelContainer, infoPivotContainer)
            moveElementFromPanelToPanel(hierarchyBlock, hierarchyViewContainer, itemsPivotContainer)
        } else {
            mobilePivot.visible = false
            moveElementFromPanelToPanel(infoPanel, infoPivotContainer, infoPanelContainer)
            moveElementFromPanelToPanel(hierarchyBlock, itemsPivotContainer, hierarchyViewContainer)
        }
    }

    Menu {
        id: viewTypeMenu
        objectName: "ViewTypeMenu"
        property var entries: []
        onAboutToShow: entries = page.core.viewModeMenu(page.mobileMode, page.vm.filesSelectedViewType)
        onOpened: page.logLayout()
        Repeater {
            model: viewTypeMenu.entries
            MenuItem {
                required property var modelData
                objectName: "ViewMode:" + modelData.textKey
                width: 150
                text: page.text(modelData.textKey)
                enabled: modelData.enabled
                highlighted: modelData.highlighted
                onTriggered: page.vm.setViewCommand.Execute(modelData.mode)
            }
        }
    }

    // ---- markup
    header: ToolBar {
        objectName: "TitleBar"
        background: Rectangle { color: page.commandBarBackground ? page.commandBarBackground : "transparent" }
        RowLayout {
            anchors.fill: parent
            spacing: 8
            ToolButton {
                objectName: "BackButton"
                text: "\u2190"
                font.pixelSize: 18
                enabled: page.pageBase.frame ? page.pageBase.frame.canGoBack : false
                onClicked: page.requestBack(this)
            }
            Label {
                objectName: "TorrentNameTextBlock"
                visible: !page.vm.isTorrentNameEditMode
                text: page.vm.displayName
                font.pixelSize: 22
                elide: Text.ElideRight
                Layout.fillWidth: true
                TapHandler { onTapped: page.startEditName() }
            }
            ConfirmTextBox {
                id: nameEditor
                objectName: "TorrentNameEditor"
                visible: page.vm.isTorrentNameEditMode
                Layout.fillWidth: true
                confirmRule: function(text) { return page.core.confirmTextRule(text) }
                onTextConfirmed: (text) => { page.vm.displayName = text; page.stopEditName() }
                onTextCanceled: page.stopEditName()
            }
            ToolButton {
                objectName: "ChangeNameButton"
                visible: !page.vm.isTorrentNameEditMode
                font.family: SymbolGlyphs.fontFamily
                font.pixelSize: 20
                text: SymbolGlyphs.glyph(0xE70F)
                onClicked: page.startEditName()
            }
        }
    }

    // The bar takes its row's height plus its padding (margins on the row's anchors made the
    // buttons hang 4 px below the window and touch its right edge).
    footer: ToolBar {
        objectName: "CommandBar"
        padding: 6
        leftPadding: 12
        rightPadding: 12
        background: Rectangle { color: page.commandBarBackground ? page.commandBarBackground : "transparent" }
        RowLayout {
            anchors.fill: parent
            Label {
                objectName: "SelectedItemsText"
                text: page.vm.selectedItemsText
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            // The command bar's speed-limit button (the control of the settings flyouts).
            SpeedLimitControl {
                objectName: "AppBarSpeedLimit"
                compact: true
                visible: page.isNarrowView
            }
            Button {
                objectName: "AddButton"
                text: page.text("AddButton")
                highlighted: true
                enabled: page.vm.canStart && !page.vm.isBusy
                onClicked: page.vm.startCommand.Execute(null)
            }
            Button {
                objectName: "CancelButton"
                text: page.text("CancelButton")
                onClicked: page.onBackButton()
            }
        }
    }

    RowLayout {
        id: desktopLayout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 16
        visible: !page.mobileMode

        Item {
            id: infoPanelContainer
            objectName: "InfoPanelContainer"
            Layout.preferredWidth: page.isNarrowView ? 260 : 340
            Layout.fillHeight: true

            ColumnLayout {
                id: infoPanel
                objectName: "InfoPanel"
                width: parent ? parent.width : 300
                spacing: 12
                ColumnLayout {
                    objectName: "GeneralInfoPanel"
                    spacing: 4
                    Label { objectName: "SizeText"; text: page.vm.size; font.pixelSize: 18 }
                    Label { objectName: "DateText"; text: page.vm.date; visible: text.length > 0 }
                    Label { objectName: "CountInfoText"; text: page.vm.countInfo; visible: text.length > 0 }
                    Label {
                        objectName: "DescriptionText"; text: page.vm.description; visible: text.length > 0
                        wrapMode: Text.Wrap; Layout.fillWidth: true
                    }
                }
                PathControl {
                    objectName: "DestinationInfo"
                    Layout.fillWidth: true
                    text: page.text("DownloadFolderHeader")
                    folderPath: page.vm.folderPath
                    command: page.vm.changeFolderCommand
                }
                SpeedLimitControl {
                    objectName: "SpeedLimit"
                    visible: !page.isNarrowView
                }
                BannerControl {
                    objectName: "Banner"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 250
                    visible: page.showsBanners
                    policyUrl: page.vm.adsModel.policyUrl
                    dataContext: page.vm.adsModel
                }
            }
        }

        Item {
            id: hierarchyViewContainer
            objectName: "HierarchyViewContainer"
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                id: hierarchyBlock
                anchors.fill: parent
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "ItemsTitle"; text: page.text("FilesHeader"); font.pixelSize: 18
                        Layout.fillWidth: true; Layout.minimumWidth: implicitWidth
                    }
                    FilterBox {
                        id: filterBox
                        objectName: "FilterBox"
                        placeholderText: page.text("FilterPlaceholder")
                        visible: !page.isNarrowView
                        Layout.preferredWidth: 200
                        onTextEdited: page.vm.filterView(text)
                    }
                    ToolButton {
                        objectName: "CompactFilterButton"
                        // Kept in the row and narrowed to nothing (a RowLayout placed it over the
                        // title when it turned visible after the first layout).
                        opacity: page.isNarrowView ? 1 : 0
                        enabled: page.isNarrowView
                        Layout.maximumWidth: page.isNarrowView ? implicitWidth : 0
                        font.family: SymbolGlyphs.fontFamily
                        text: SymbolGlyphs.glyph(0xE71C)
                        onClicked: page.hanldeCompactFilterButtonClick(filterBox)
                    }
                    ToolButton {
                        objectName: "ViewTypeButton"
                        font.family: SymbolGlyphs.fontFamily
                        font.pixelSize: 18
                        text: page.filesSetup.glyph
                        onClicked: viewTypeMenu.popup(this, 0, height)
                    }
                    ToolButton {
                        objectName: "SelectAllButton"
                        font.family: SymbolGlyphs.fontFamily
                        font.pixelSize: 18
                        text: SymbolGlyphs.glyph(0xE8B3)
                        onClicked: page.selectAll()
                    }
                    ToolButton {
                        objectName: "ClearSelectionButton"
                        font.family: SymbolGlyphs.fontFamily
                        font.pixelSize: 18
                        text: SymbolGlyphs.glyph(0xE8E6)
                        onClicked: page.clearSelection()
                    }
                }
                BannerControl {
                    objectName: "Banner2"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 90
                    visible: page.showsBanners
                    policyUrl: page.vm.adsModel.policyUrl
                    dataContext: page.vm.adsModel
                }
                HierarchyControl {
                    id: hierarchyView
                    objectName: "HierarchyView"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    hierarchySource: page.vm.hierarchy
                    onToggleStatesChanged: { page.core.updateSelection(true); page.logLayout() }
                    forms: [
                        TreeForm {
                            objectName: "Tree"
                            anchors.fill: parent
                            itemsControl: filesTree
                            HierarchyTreeControl {
                                id: filesTree
                                objectName: "FilesTreeItemView"
                                anchors.fill: parent
                                rowHeight: 30
                                onCountChanged: { page.treeLoaded(); page.logLayout() }
                                Component.onCompleted: core.isSelectedMode = true
                            }
                        },
                        ListForm {
                            objectName: "Grid"
                            acceptor: BaseForm.List
                            anchors.fill: parent
                            itemsControl: filesGrid
            HierarchyGridView {
                                id: filesGrid
                                objectName: "FilesGridView"
                                anchors.fill: parent
                                itemTemplate: page.gridItemTemplate
                                itemsPanel: page.gridSetup.itemsPanel
                                containerStyle: page.gridSetup.containerStyle
                                alternateRowBrush: page.gridSetup.alternateRows ? ThemeManager.altItemBackgroundColor : "transparent"
                                onCountChanged: page.logLayout()
                            }
                        }
                    ]
                    // A tap in check-box mode flips the row; otherwise a folder opens or closes.
                    Connections {
                        target: filesTree.core
                        function onItemTapped(row, item) { filesTree.core.flipOrExpand(row) }
                    }
                }
            }
        }
    }

    CustomPivot {
        id: mobilePivot
        objectName: "MobilePivot"
        anchors.fill: parent
        visible: false
        headers: [page.text("InfoHeader"), page.text("FilesHeader")]
        Item { id: infoPivotContainer; objectName: "InfoPivotContainer" }
        Item { id: itemsPivotContainer; objectName: "ItemsPivotContainer" }
    }
}
