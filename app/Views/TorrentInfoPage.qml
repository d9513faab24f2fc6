import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.ViewModels
import Rivulo.Views
import Rivulo.Views.Controls
import Orvel.UI.UWP.Controls
import Orvel.UI.UWP.Hierarchy

// One torrent in detail over TorrentInfoViewModel: its files as a folder tree or a flat list, or its
// peers (FilesButton, PeersButton), the information panel (TorrentInfoPanel), the command bar and
// the side list of the other torrents (TorrentsPane; the navigation menu's entry opens it). The
// selection is the tree's check marks (or the list's rows) mirrored into the view model; the menus
// are built from the rule tables as they open (core, TorrentInfoPageCore); the key table is the
// info page's (ViewRules.infoPageKeyDown), offered to the navigation shell first.
BaseRivuloPage {
    id: page
    objectName: "TorrentInfoPage"

    readonly property TorrentInfoViewModel infoViewModel: TorrentInfoViewModel {}
    viewModel: infoViewModel
    readonly property var vm: infoViewModel
    readonly property TorrentInfoPageCore core: TorrentInfoPageCore { viewModel: page.infoViewModel }
    readonly property bool isFilesVisible: vm.isFilesVisible
    readonly property bool isPeersVisible: !isFilesVisible
    readonly property bool narrow: width < 720
    readonly property int filesViewMode: vm.filesSelectedViewType
    readonly property int peersViewMode: vm.peersSelectedViewType
    readonly property bool isTreeView: filesViewMode === 2
    readonly property var filesLayout: ViewRules.filesLayout(filesViewMode)
    readonly property var peersLayout: ViewRules.peersLayout(peersViewMode)
    readonly property bool isFilterNotEmpty: isFilesVisible && filterBox.text.length > 0
    // The node a menu was opened on (a tree node or a list row's file), null for the page menu.
    property var menuNode: null
    // The file to share when the share comes from a file's menu.
    property var clickedItem: null
    // The page's own navigation-menu entry (the side list) and where it stood before mobile mode.
    readonly property var torrentsItem: ({ labelKey: "TorrentsPanelHeader/Text", glyph: "\uE169",
                                           run: function() { page.toggleTorrentsPane() } })
    property int torrentsItemIndex: 4
    property var hamburgerItems: mobileMode ? [] : [torrentsItem]

    function text(key) { return qsTranslate("Resources", key) }

    function onNavigatedToOverride(parameter, mode) {
        updateTorrentList()
        // Shown again: the speed limit announces the stored choice.
        if (speedLimit.viewModel)
            speedLimit.viewModel.update()
    }
    function onNavigatedFromOverride() {
        if (contextMenu)
            contextMenu.close()
    }
    function onMobileModeChangedOverride() {
        arrangePanels()
        // The entry leaves the menu in mobile mode and comes back where it stood (clamped).
        if (mobileMode) {
            hamburgerItems = []
        } else {
            const items = hamburgerItems.slice()
            items.splice(ViewRules.torrentsItemInsertIndex(torrentsItemIndex - 4, items.length), 0, torrentsItem)
            hamburgerItems = items
        }
    }

    // ---- mobile mode: the files and peers and the information panel move into the pivot's items
    function arrangePanels() {
        if (mobileMode)
            mobilePivotLoader.active = true
        const pivot = mobilePivotLoader.item
        if (mobileMode && pivot) {
            moveElementFromPanelToPanel(infoPanel, infoPanelContainer, pivot.infoPivotContainer)
            moveElementFromPanelToPanel(itemsBlock, itemsBlockContainer, pivot.itemsPivotContainer)
        } else if (pivot) {
            moveElementFromPanelToPanel(infoPanel, pivot.infoPivotContainer, infoPanelContainer)
            moveElementFromPanelToPanel(itemsBlock, pivot.itemsPivotContainer, itemsBlockContainer)
        }
        logLayout()
    }
    Component.onCompleted: {
        arrangePanels()
        if (narrow)
            showFilesPanel()
        filterBox.visible = !narrow
    }
    // The narrow layout always starts on the files panel; each write tells the page and updates
    // the command bar, even when nothing changes.
    onNarrowChanged: {
        if (narrow)
            showFilesPanel()
        filterBox.visible = !narrow
    }
    function showFilesPanel() {
        vm.isFilesVisible = true
        vm.isPeersVisible = false
    }

    // ---- focus into the navigation menu (the frame's move towards it runs the shell's commands)
    function focusWithin(container) {
        for (let item = Window.window ? Window.window.activeFocusItem : null; item; item = item.parent)
            if (item === container)
                return true
        return false
    }
    function focusPlace() {
        if (focusWithin(torrentsPane.filtersComboBox))
            return "SideFilters"
        if (focusWithin(torrentsPane.torrentsList))
            return "SideList"
        if (focusWithin(hierarchyElement) || focusWithin(filesGridView))
            return "Files"
        if (focusWithin(peersGridView))
            return "Peers"
        if (focusWithin(filesButton))
            return "PanelChoice"
        return ""
    }
    function moveFocusTowardsMenu() { return navControl.moveTowardsMenu() }
    readonly property var moveToHamburgerCommand: ({
        canExecute: function() {
            return ViewRules.canInfoPageMoveToHamburger(page.focusPlace(), navControl.isNavigationOpen,
                                                        navControl.isSubPaneOpened)
        },
        execute: function() {
            navControl.setNavigationOpen(true)
            navControl.focusMenu()
        }
    })

    // The back request: an open sub-pane first, then the selection in mobile mode, else back.
    function onBackRequested(sender, args) {
        args.handled = navControl.closePanelsIfNeeded(false)
        if (args.handled)
            return
        if (vm.isSelectionOn && mobileMode) {
            vm.isSelectionOn = false
            args.handled = true
            return
        }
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
            isFilesVisible: isFilesVisible, selectedCount: vm.selectedItems.length, filesCount: vm.files.length,
            isCopyAvailable: vm.isCopyAvailable, isSelectionOn: vm.isSelectionOn, isFilterNotEmpty: isFilterNotEmpty })
        switch (outcome.action) {
        case "ClearSelection": clearSelection(); vm.isSelectionOn = false; break
        case "SelectAll": selectAll(); break
        case "Copy": vm.copyToClipboard(); break
        case "Pause": if (vm.canPause) vm.pause(); break
        case "Start": if (vm.canStart) vm.start(); break
        case "Stop": if (vm.canStop) vm.stop(); break
        case "LeaveSelection": vm.isSelectionOn = false; break
        case "ClearFilter": filterBox.text = ""; vm.filterView(""); break
        case "ToggleSelectionMode": vm.isSelectionOn = !vm.isSelectionOn; break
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

    // ---- selection: the tree's check marks, or the list's rows, mirrored into the view model
    function selectAll() {
        vm.isSelectionOn = true
        if (isTreeView) {
            filesTree.core.checkAllToggles()
            core.updateSelection()
        } else {
            vm.setSelectedItems(vm.files)
        }
    }
    function clearSelection() {
        if (isTreeView) {
            filesTree.core.uncheckAllToggles()
            core.updateSelection()
        } else {
            vm.setSelectedItems([])
        }
    }
    function setChecked(node, checked) {
        if (isTreeView) {
            const row = filesTree.core.findContainerFromItem(node)
            if (row >= 0)
                filesTree.core.toggle(row, checked ? 2 : 0)
            core.updateSelection()
            return
        }
        const file = core.fileOf(node)
        const items = vm.selectedItems.filter(function(item) { return item !== file })
        if (checked && file)
            items.push(file)
        vm.setSelectedItems(items)
        if (checked)
            vm.isSelectionOn = true
        else if (items.length === 0)
            vm.isSelectionOn = false
    }
    Connections {
        target: page.vm
        // Selection mode off: every check mark goes.
        function onIsSelectionOnChanged() {
            if (!page.vm.isSelectionOn && page.vm.selectedItems.length > 0)
                page.clearSelection()
        }
        function onFilesViewModeChanged() { page.clearSelection(); page.logLayout() }
        function onSelectedItemsChanged() { page.logLayout() }
        function onNameChanged() { page.logLayout() }  // another torrent shown
        function onIsFilesVisibleChanged() { page.logLayout() }
    }

    // A file or folder: viewed, launched, or (a folder outside check-box mode) opened or closed.
    function openNode(node, row) {
        if (vm.isSelectionOn) {
            setChecked(node, !core.isChecked(node))
            return
        }
        if (core.fileOf(node)) {
            core.view(node)
        } else if (row !== undefined && row >= 0) {
            filesTree.core.flipOrExpand(row)
        }
    }

    // ---- menus: built as they open, from the rule tables
    function showMenu(entries, node, item, x, y) {
        if (!entries || entries.length === 0)
            return
        menuNode = node
        // A fresh menu each time, gone once closed.
        if (contextMenu)
            contextMenu.close()
        contextMenu = menuComponent.createObject(page)
        contextMenu.entries = entries
        contextMenu.popup(item, x, y)
        logLayout()
    }
    function showItemMenu(node, item, x, y) { showMenu(core.itemMenu(node), node, item, x, y) }
    function showPageMenu(item, x, y) { showMenu(core.pageMenu(mobileMode), null, item, x, y) }
    // The entry's node, or none when it is checked (the selection acts); an unchecked one clears
    // the selection first.
    function nodeForContext(node) {
        if (!node || core.isChecked(node))
            return null
        clearSelection()
        return node
    }
    function runMenuEntry(entry, node) {
        switch (entry.action) {
        case "SelectAll": selectAll(); break
        case "ClearSelection": clearSelection(); break
        case "Select": vm.isSelectionOn = true; setChecked(node, true); break
        case "UnSelect": setChecked(node, false); break
        case "Start": vm.start(); break
        case "Pause": vm.pause(); break
        case "Stop": vm.stop(); break
        case "OpenTargetFolder": vm.openTargetFolder(); break
        case "OpenFolder": core.openFolder(nodeForContext(node)); break
        case "Share": share(nodeForContext(node)); break
        case "View": core.view(node); break
        case "OpenWith": core.openWith(node); break
        case "SetItemPriority": core.setItemPriority(nodeForContext(node), entry.parameter); break
        case "SetPriority": core.setPriority(entry.parameter); break
        case "SetFilesView": vm.setFilesView(entry.parameter); break
        case "SetPeersView": vm.setPeersView(entry.parameter); break
        }
    }

    // ---- sharing (the page base's share sheet): the selection, else the file whose menu was
    // used, else the torrent itself
    function shareItems() {
        if (vm.selectedItems.length > 0)
            return vm.selectedItems
        return clickedItem ? [clickedItem] : []
    }
    function share(node) {
        clickedItem = node ? core.fileOf(node) : null
        return page.requestShare()
    }

    // ---- the side list
    function toggleTorrentsPane() {
        navControl.openedSubPane = navControl.openedSubPane === 1 ? 0 : 1
        updateTorrentList()
        logLayout()
    }
    function updateTorrentList() { torrentsPane.updateTorrentList() }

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
        isXBox: page.vm.isXBox
        hamburgerItems: page.hamburgerItems
        pageMoveToHamburgerCommand: page.moveToHamburgerCommand
        pageTitle: Window.window ? Window.window.title : ""
        onIsNavigationOpenChanged: page.logLayout()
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
                    // The speed limit: with its label on wide pages, compact in narrow ones.
                    SpeedLimitControl {
                        id: speedLimit
                        objectName: "SpeedLimit"
                        visible: !page.narrow
                    }
                    SpeedLimitControl {
                        id: appBarSpeedLimit
                        objectName: "AppBarSpeedLimit"
                        compact: true
                        visible: page.narrow
                    }
                    GlyphButton {
                        objectName: "PauseStartButton"; glyph: page.vm.canPause ? "\uE103" : "\uE102"; compact: page.narrow
                        label: page.text(page.vm.canPause ? "PauseAppBarButton/Label" : "StartAppBarButton/Label")
                        enabled: page.vm.isPauseStartEnabled
                        onClicked: page.vm.pauseStart()
                    }
                    GlyphButton {
                        objectName: "SelectAppBarButton"; glyph: "\uE133"; compact: true
                        visible: page.isFilesVisible
                        label: page.text("SelectAppBarButton/Label")
                        checkable: true
                        checked: page.vm.isSelectionOn
                        onClicked: page.vm.isSelectionOn = checked
                    }
                    GlyphButton {
                        objectName: "SelectAllButton"; glyph: "\uE8B3"; compact: true
                        label: page.text("SelectAllAppBarButton/Label")
                        visible: page.vm.isSelectAllVisible
                        onClicked: page.selectAll()
                    }
                    GlyphButton {
                        objectName: "ClearSelectionButton"; glyph: "\uE8E6"; compact: true
                        label: page.text("ClearSelectionAppBarButton/Label")
                        visible: page.vm.isClearSelectionVisible
                        onClicked: page.clearSelection()
                    }
                    GlyphButton {
                        id: priorityButton
                        objectName: "PriorityButton"; glyph: "\uE8CB"; compact: page.narrow
                        label: page.text("PriorityAppBarButton/Label")
                        visible: page.vm.isPriorityAvailable
                        onClicked: page.showMenu(page.core.priorityMenu(), null, priorityButton, 0, priorityButton.height)
                    }
                    GlyphButton {
                        objectName: "ViewFileButton"; glyph: "\uE7B3"; compact: page.narrow
                        label: page.text("ViewAppBarButton/Label")
                        visible: page.isFilesVisible
                        enabled: page.vm.isViewAvailable
                        onClicked: page.vm.viewItem()
                    }
                    GlyphButton {
                        objectName: "CopyAppBarButton"; glyph: "\uE16F"; compact: true
                        label: page.text("CopyAppBarButton/Label")
                        visible: page.vm.isCopyAvailable
                        onClicked: page.vm.copyToClipboard()
                    }
                    GlyphButton {
                        objectName: "OpenWithButton"; glyph: "\uE7AC"; compact: true
                        label: page.text("OpenWithAppBarButton/Label")
                        visible: page.vm.isOpenWithAvailable
                        onClicked: page.vm.openWith()
                    }
                    GlyphButton {
                        objectName: "OpenFolderButton"; glyph: "\uE838"; compact: true
                        label: page.text("OpenFolderAppBarButton/Label")
                        visible: page.vm.isOpenFolderAvailable && !page.vm.isXBox
                        onClicked: page.vm.openFolder(null)
                    }
                    GlyphButton {
                        objectName: "ShareButton"; glyph: "\uE72D"; compact: true
                        label: page.text("ShareAllAppBarButton/Label")
                        visible: !page.vm.isXBox
                        onClicked: page.share(null)
                    }
                    GlyphButton {
                        objectName: "AddNewPeerButton"; glyph: "\uE8FA"; compact: page.narrow
                        label: page.text("AddNewPeerAppBarButton/Label")
                        onClicked: page.addPeer()
                    }
                    GlyphButton {
                        id: viewTypeButton
                        objectName: "ViewTypeButton"; compact: true
                        glyph: page.isFilesVisible ? (page.filesLayout.glyph || "\uE12F") : (page.peersLayout.glyph || "\uE154")
                        label: page.text("ChangeViewButton/Content")
                        onClicked: page.showMenu(page.core.layoutMenu(page.mobileMode), null, viewTypeButton, 0, viewTypeButton.height)
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: !page.mobileMode
                spacing: 0

                // Files and peers: here on the desktop, in the pivot's first item in mobile mode.
                Item {
                    id: itemsBlockContainer
                    objectName: "ItemsBlockContainer"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                ColumnLayout {
                    id: itemsBlock
                    objectName: "ItemsBlock"
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 6
                    RowLayout {
                        spacing: 6
                        RadioButton {
                            id: filesButton
                            objectName: "FilesButton"
                            text: page.text("FilesButton/Content") + " (" + page.vm.files.length + ")"
                            checked: page.isFilesVisible
                            onToggled: { page.vm.isPeersVisible = false; page.vm.isFilesVisible = true }
                        }
                        RadioButton {
                            id: peersButton
                            objectName: "PeersButton"
                            text: page.text("PeersButton/Content") + " (" + page.vm.peers.length + ")"
                            checked: page.isPeersVisible
                            onToggled: { page.vm.isFilesVisible = false; page.vm.isPeersVisible = true }
                        }
                        Item { Layout.fillWidth: true }
                        FilterBox {
                            id: filterBox
                            objectName: "FilterBox"
                            // Kept in the row, only shown with the files (a RowLayout left it where
                            // an earlier width had put it when it turned visible after a resize).
                            opacity: page.isFilesVisible ? 1 : 0
                            enabled: page.isFilesVisible
                            placeholderText: page.text("FilterBox/PlaceholderText")
                            selectByMouse: true
                            // Shrinks when a sub-pane narrows the content.
                            Layout.fillWidth: true
                            Layout.minimumWidth: 60
                            Layout.maximumWidth: 180
                            onTextEdited: page.vm.filterView(text)
                            onVisibleChanged: {
                                // Shown by the narrow layout's button and still focused when the
                                // page widened: losing the focus then must not hide it.
                                if (!visible && !page.narrow)
                                    visible = true
                                page.logLayout()
                            }
                        }
                        // Narrow: the box hides behind this button (shown on a click, hidden again
                        // when it loses the focus).
                        ToolButton {
                            objectName: "CompactFilterButton"
                            visible: page.narrow && page.isFilesVisible
                            // A click must not take the focus (losing it hides the box first).
                            focusPolicy: Qt.NoFocus
                            font.family: SymbolGlyphs.fontFamily
                            text: SymbolGlyphs.glyph(0xE71C)
                            onClicked: page.hanldeCompactFilterButtonClick(filterBox)
                        }
                    }
                    // The files as a folder tree (its check marks are the selection).
                    HierarchyControl {
                        id: hierarchyElement
                        objectName: "HierarchyElement"
                        visible: page.isFilesVisible && page.isTreeView
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        hierarchySource: page.vm.hierarchy
                        // After the control's own check-mark update.
                        onToggleStateChanged: Qt.callLater(page.core.updateSelection)
                        forms: [
                            TreeForm {
                                objectName: "Tree"
                                anchors.fill: parent
                                itemsControl: filesTree
                                HierarchyTreeControl {
                                    id: filesTree
                                    objectName: "FilesTreeItemView"
                                    anchors.fill: parent
                                    rowHeight: 34
                                    Binding { target: filesTree.core; property: "isSelectedMode"; value: page.vm.isSelectionOn }
                                    Connections {
                                        target: filesTree.core
                                        // The check-box mode follows the tree's own gestures too.
                                        function onToggleModeChanged() {
                                            if (filesTree.core.isSelectedMode !== page.vm.isSelectionOn)
                                                page.vm.isSelectionOn = filesTree.core.isSelectedMode
                                        }
                                        function onItemTapped(row, item) { page.openNode(item, row) }
                                    }
                                    onCountChanged: page.logLayout()
                                    delegate: HierarchyTreeItemControl {
                                        id: treeRow
                                        required property var item
                                        readonly property QtObject file: page.core.fileOf(item)
                                        // The theme's selection colour: shown rows repaint when it changes.
                                        palette.highlight: ThemeManager.selectionColor
                                        // A tap opens or checks (the tree's own tap would expand only).
                                        function itemTapped(modifiers) {
                                            if (core && core.tapWithModifiers(index, modifiers)) {
                                                core.select(index)
                                                return
                                            }
                                            core.select(index)
                                            page.openNode(item, index)
                                        }
                                        // The file's figures at the row's end, compact on a phone's width.
                                        headerEndMargin: figures.usedWidth
                                        FileFigures {
                                            id: figures
                                            anchors.fill: parent
                                            file: treeRow.file
                                            compact: treeRow.width < 640
                                            lineStart: treeRow.depth * treeRow.indentation + 34
                                        }
                                        TapHandler {
                                            acceptedButtons: Qt.RightButton
                                            onTapped: (point) => page.showItemMenu(treeRow.item, treeRow, point.position.x, point.position.y)
                                        }
                                        TapHandler {
                                            acceptedDevices: PointerDevice.TouchScreen
                                            onLongPressed: page.showItemMenu(treeRow.item, treeRow, point.position.x, point.position.y)
                                        }
                                        FileDragOut {
                                            objectName: "DragOut"
                                            onDragOutRequested: page.core.startDrag(treeRow, treeRow.item)
                                        }
                                        FileDragOut {
                                            objectName: "TouchDragOut"
                                            byTouch: true
                                            onDragOutRequested: page.core.startDrag(treeRow, treeRow.item)
                                        }
                                    }
                                }
                            }
                        ]
                        // Beside the rows (a row's own handler takes a click on it).
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: (point) => {
                                const at = filesTree.mapFromItem(hierarchyElement, point.position)
                                if (filesTree.indexAt(at.x + filesTree.contentX, at.y + filesTree.contentY) < 0)
                                    page.showPageMenu(hierarchyElement, point.position.x, point.position.y)
                            }
                        }
                    }
                    // The files as a flat list (table, large and medium layouts).
                    ListView {
                        id: filesGridView
                        objectName: "FilesGridView"
                        visible: page.isFilesVisible && !page.isTreeView
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        // Bound only in its own layouts: a list of every file is made for it on each read.
                        model: page.isTreeView ? [] : page.vm.files
                        spacing: 2
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: (point) => {
                                if (filesGridView.indexAt(point.position.x + filesGridView.contentX, point.position.y + filesGridView.contentY) < 0)
                                    page.showPageMenu(filesGridView, point.position.x, point.position.y)
                            }
                        }
                        delegate: Rectangle {
                            id: fileRow
                            required property QtObject modelData
                            required property int index
                            objectName: "File_" + modelData.name
                            width: filesGridView.width
                            height: page.filesLayout.isTable ? 36 : 56
                            readonly property bool selected: page.vm.selectedItems.indexOf(modelData) >= 0
                            color: selected ? ThemeManager.selectionColor
                                 : index % 2 === 1 && page.filesLayout.isTable ? ThemeManager.theme.itemContrastBackgroundColor
                                                                              : ThemeManager.theme.itemBackgroundColor
                            // A click views or plays the file (in selection mode it checks it).
                            TapHandler { onTapped: page.openNode(fileRow.modelData) }
                            MousePressFocus { focusTarget: filesGridView }
                            TapHandler {
                                acceptedButtons: Qt.RightButton
                                onTapped: (point) => page.showItemMenu(fileRow.modelData, fileRow, point.position.x, point.position.y)
                            }
                            FileDragOut {
                                objectName: "DragOut"
                                onDragOutRequested: page.core.startDrag(fileRow, fileRow.modelData)
                            }
                            FileDragOut {
                                objectName: "TouchDragOut"
                                byTouch: true
                                onDragOutRequested: page.core.startDrag(fileRow, fileRow.modelData)
                            }
                            FileFigures {
                                anchors.fill: parent
                                file: fileRow.modelData
                                compact: true
                                showsCompactText: false
                                visible: page.narrow
                                lineStart: 10
                            }
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                spacing: 12
                                CheckBox {
                                    visible: page.vm.isSelectionOn
                                    checked: fileRow.selected
                                    onClicked: page.setChecked(fileRow.modelData, checked)
                                }
                                ColumnLayout {
                                    spacing: 2
                                    Layout.fillWidth: true
                                    Label { text: fileRow.modelData.name; elide: Text.ElideRight; color: ThemeManager.theme.textColor; Layout.fillWidth: true }
                                    Label {
                                        visible: !page.filesLayout.isTable
                                        text: fileRow.modelData.displayType + "  ·  " + fileRow.modelData.size + "  ·  " + fileRow.modelData.priority
                                        color: ThemeManager.theme.subTextColor
                                        font.pixelSize: 11
                                    }
                                }
                                // Narrow: the progress as a line along the row's foot.
                                ProgressBar { visible: !page.narrow; value: fileRow.modelData.progress / 100; Layout.preferredWidth: 120 }
                                Label { text: fileRow.modelData.downloaded; color: ThemeManager.theme.subTextColor; Layout.preferredWidth: 50 }
                                Label { visible: page.filesLayout.isTable; text: fileRow.modelData.size; color: ThemeManager.theme.subTextColor; Layout.preferredWidth: 70 }
                                Label { visible: page.filesLayout.isTable; text: fileRow.modelData.priority; color: ThemeManager.theme.subTextColor; Layout.preferredWidth: 70 }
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
                            MousePressFocus { focusTarget: peersGridView }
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

                }

                // The information panel: beside the files on a wide desktop page, the pivot's
                // second item in mobile mode.
                Item {
                    id: infoPanelContainer
                    objectName: "InfoPanelContainer"
                    visible: !page.narrow
                    // (A hidden item kept its 300 in the row.)
                    Layout.preferredWidth: visible ? 300 : 0
                    Layout.fillHeight: true
                    TorrentInfoPanel {
                        id: infoPanel
                        anchors.fill: parent
                        vm: page.vm
                        onLayoutChanged: page.logLayout()
                    }
                }
            }

            // The mobile layout: a pivot of the files and peers and of the information, made when
            // mobile mode first comes.
            Loader {
                id: mobilePivotLoader
                objectName: "MobilePivotLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: page.mobileMode
                active: false
                sourceComponent: CustomPivot {
                    objectName: "MobilePivot"
                    readonly property alias itemsPivotContainer: itemsPivotContainer
                    readonly property alias infoPivotContainer: infoPivotContainer
                    headers: [page.text("FilesHeader"), page.text("InfoHeader")]
                    onCurrentIndexChanged: page.logLayout()
                    Item { id: itemsPivotContainer; objectName: "ItemsPivotContainer" }
                    Item { id: infoPivotContainer; objectName: "InfoPivotContainer" }
                }
            }
        }
    }

    // The menus of the page, a file, a folder, the priorities and the layouts.
    property RuleMenu contextMenu: null
    Component {
        id: menuComponent
        RuleMenu {
            id: menu
            objectName: "InfoContextMenu"
            onEntryTriggered: (entry) => page.runMenuEntry(entry, page.menuNode)
            onOpened: page.logLayout()
            onClosed: {
                if (page.contextMenu === menu)
                    page.contextMenu = null
                menu.destroy()
            }
        }
    }

    // The side list of torrents, in the shell's sub-pane.
    TorrentsPane {
        id: torrentsPane
        parent: navControl.torrentsPaneHost
        anchors.fill: parent
        anchors.margins: 10
        vm: page.vm
        core: page.core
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
