import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.ViewModels
import Rivulo.Views
import Rivulo.Views.Controls
import Orvel.UI.UWP.Controls
import Orvel.UniversalBanner.UWP

// The torrent list page: the list of MainViewModel's torrents in one of three layouts, its command
// bar (start, pause, stop, queue moves, removal, selection, sort and layout), the filters, the
// menus built from the rule tables as they open, the keys of the page's table, .torrent files
// dropped onto the window and torrents dragged out of it as their .torrent files, the mobile
// layout's pivot of filters (the list's panel moves into its selected item), the banners and the
// move of focus into the navigation menu. Selection lives in three places kept equal: the grid's
// selection mode, the select button and the view model's isSelectionOn.
BaseRivuloPage {
    id: page
    objectName: "MainPage"

    readonly property MainViewModel mainViewModel: MainViewModel {}
    viewModel: mainViewModel
    readonly property var vm: mainViewModel
    readonly property bool narrow: isNarrowView && width < 720
    // The title row by the width its content has (the menu pane takes its share): the command
    // bar's labels go first, then the title, the filter box (behind its button) and the queue moves.
    readonly property real rowWidth: navControl.contentWidth
    readonly property bool compactBar: narrow || rowWidth < 1130
    readonly property bool titleShown: !narrow && rowWidth >= 1100
    readonly property bool tightBar: narrow || rowWidth < 950
    property int viewMode: vm.selectedViewType
    readonly property var layout: ViewRules.torrentsLayout(viewMode)
    readonly property var arrangement: ViewRules.torrentsArrangement(narrow, mobileMode, layout.isTable === true)
    readonly property bool stacked: arrangement.itemsPanel === "ItemsStackPanel"
    readonly property Item grid: itemGridView
    property var removeItem: null
    // The torrent to share when the request comes from its menu; null for the share button.
    property var clickedItem: null
    readonly property Item itemsPanel: itemsPanelItem
    readonly property Item mobilePivot: mobilePivotLoader.item
    Component.onCompleted: arrangeItemsPanel()
    // Shown again: the speed limit announces the stored choice.
    function onNavigatedToOverride(parameter, mode) {
        for (const control of [speedLimit, appBarSpeedLimit])
            if (control.viewModel)
                control.viewModel.update()
    }

    function text(key) { return qsTranslate("Resources", key) }

    // ---- selection (grid mode, select button, isSelectionOn)
    function enableSelectionMode() {
        itemGridView.ListViewBase.selectionMode = ListViewBase.Multiple
        itemGridView.ListViewBase.isItemClickEnabled = false
    }
    function disableSelectionMode() {
        itemGridView.ListViewBase.selectedIndex = -1
        itemGridView.ListViewBase.selectionMode = ListViewBase.None
        itemGridView.ListViewBase.isItemClickEnabled = true
    }
    function selectAll() {
        selectAppBarButton.checked = true
        ViewRules.selectAll(itemGridView)
    }
    function clearSelection() { itemGridView.ListViewBase.selectedIndex = -1 }
    function selectionChanged() {
        const before = vm.selectedItemsCount
        const items = itemGridView.ListViewBase.selectedItems
        vm.setSelectedItems(ViewRules.objectsOf(items))
        vm.selectedItemsCount = items.length
        if (before === 0 && items.length > 0)
            selectAppBarButton.checked = true
        if (items.length === 1)
            itemGridView.positionViewAtIndex(indexOfItem(items[0]), GridView.Contain)
        else if (items.length === 0 && before > 0)
            vm.isSelectionOn = false
        logLayout()  // the command bar's buttons follow the selection
    }

    function selectedRows() {
        const rows = []
        if (itemGridView.ListViewBase.selectionMode === ListViewBase.None)
            return rows
        for (let i = 0; i < vm.torrents.count; ++i)
            if (ViewRules.isSelected(itemGridView, i))
                rows.push(i)
        return rows
    }

    // ---- dragging torrents out: the pressed row, or the selection it belongs to, as files made
    // when the target asks for them (after the press's own delivery has ended)
    function dragOut(row) {
        const items = ViewRules.draggedRows(row, selectedRows()).map((i) => vm.torrents.get(i))
        if (items.length > 0)
            Qt.callLater(() => TorrentDrag.start(itemGridView, items))
    }

    // ---- the mobile layout: the pivot of filters holds the list's panel in its selected item
    function onMobileModeChangedOverride() { arrangeItemsPanel() }
    // The selection colour changed: the realised rows take it again.
    function onThemeChangedOverride() { itemGridView.core.UpdateItemsByRange(itemGridView.core.FirstCacheIndex(), itemGridView.core.LastCacheIndex(), true) }
    // Narrow layouts hide the filter box behind their filter button.
    onTightBarChanged: filterBox.visible = !tightBar
    function arrangeItemsPanel() {
        if (mobileMode)
            mobilePivotLoader.active = true
        setItemsNewParent(undefined)
    }
    function setItemsNewParent(pivotItem) {
        const host = mobilePivotLoader.item
        const selected = host ? host.pivot.selectedPivotItem : null
        const target = pivotItem === undefined ? selected : pivotItem
        const move = ViewRules.moveItemsPanel({
            mobileMode: mobileMode, inPivotItem: itemsPanelItem.parent !== itemsContainer,
            hasParent: itemsPanelItem.parent !== null, pivotItemIsPanel: target ? target.isPanel === true : false,
            isSelectedPivotItem: target !== null && target === selected })
        if (move === "IntoPivotItem")
            moveElementFromPanelToPanel(itemsPanelItem, itemsPanelItem.parent, target)
        else if (move === "IntoContainer")
            moveElementFromPanelToPanel(itemsPanelItem, itemsPanelItem.parent, itemsContainer)
    }

    // ---- focus into the navigation menu (the frame's move towards it runs the shell's commands)
    function focusWithin(container) {
        for (let item = Window.window ? Window.window.activeFocusItem : null; item; item = item.parent)
            if (item === container)
                return true
        return false
    }
    readonly property var moveToHamburgerCommand: ({
        canExecute: function() {
            return ViewRules.canPageMoveToHamburger(page.focusWithin(itemGridView), page.focusWithin(filtersComboBox),
                                                    navControl.isNavigationOpen, navControl.isSubPaneOpened)
        },
        execute: function() {
            navControl.setNavigationOpen(true)
            navControl.focusMenu()
        }
    })
    function moveFocusTowardsMenu() { return navControl.moveTowardsMenu() }

    // The empty list's search link: the shell's search, after its video-ad prompt.
    function searchTorrent() { ShellActions.afterVideoAd(vm, "SearchTorrentButton_Click", () => navControl.openSearch()) }

    // ---- sharing: through the page base's share request
    function showShareUI(item) {
        clickedItem = item
        if (typeof page.requestShare === "function")
            page.requestShare()
    }
    // The torrents to share: the selection, else the clicked torrent, else none.
    function shareItems() {
        const selected = ViewRules.objectsOf(itemGridView.ListViewBase.selectedItems)
        if (selected.length > 0)
            return selected
        return clickedItem ? [clickedItem] : []
    }

    // ---- commands
    function doRemove(item) {
        if (item === null && vm.selectedItemsCount === 0)
            return
        removeItem = item
        removeDialog.showAsync()
    }
    function openDetails(item) {
        if (itemGridView.ListViewBase.selectionMode !== ListViewBase.None || !item)
            return
        page.pageBase.frame.Navigate("TorrentInfoPage", item)
    }
    // The clicked torrent for a command, or null when it belongs to the selection (the command
    // then acts on the selection); an unselected torrent clears the selection first.
    function itemForContext(item) {
        if (!item)
            return null
        const row = indexOfItem(item)
        if (itemGridView.ListViewBase.selectionMode !== ListViewBase.None && ViewRules.isSelected(itemGridView, row))
            return null
        clearSelection()
        return item
    }
    function indexOfItem(item) {
        for (let i = 0; i < vm.torrents.count; ++i)
            if (vm.torrents.get(i) === item)
                return i
        return -1
    }
    function anyTorrent(property) {
        for (let i = 0; i < vm.torrents.count; ++i)
            if (vm.torrents.get(i)[property])
                return true
        return false
    }

    // ---- menus
    function showPageMenu(x, y) {
        pageMenu.entries = ViewRules.mainPageMenu({
            selectedCount: vm.selectedItemsCount, count: vm.torrents.count,
            anyCanStart: anyTorrent("canStart"), anyCanPause: anyTorrent("canPause"), anyCanStop: anyTorrent("canStop"),
            viewMode: viewMode, mobileMode: mobileMode })
        pageMenu.popup(x, y)
    }
    function showItemMenu(item, x, y) {
        const row = indexOfItem(item)
        itemMenu.item = item
        itemMenu.entries = ViewRules.torrentMenu({
            isSelected: itemGridView.ListViewBase.selectionMode !== ListViewBase.None && ViewRules.isSelected(itemGridView, row),
            canStart: item.canStart, canPause: item.canPause, canStop: item.canStop,
            order: item.canChangeOrder ? 0 : -1, selectedCount: vm.selectedItemsCount, isXBox: false })
        itemMenu.popup(x, y)
    }
    function runMenuEntry(entry, item) {
        switch (entry.action) {
        case "SelectAll": enableSelectionMode(); selectAll(); break
        case "ClearSelection": clearSelection(); break
        case "StartAll": vm.startAllCommand.Execute(null); break
        case "PauseAll": vm.pauseAllCommand.Execute(null); break
        case "StopAll": vm.stopAllCommand.Execute(null); break
        case "SetView": vm.setViewCommand.Execute(entry.parameter); break
        case "UnSelect": ViewRules.setSelected(itemGridView, indexOfItem(item), false); break
        case "Select":
            enableSelectionMode()
            selectAppBarButton.checked = true
            ViewRules.setSelected(itemGridView, indexOfItem(item), true)
            break
        case "Start": vm.startCommand.Execute(itemForContext(item)); break
        case "Pause": vm.pauseCommand.Execute(itemForContext(item)); break
        case "Stop": vm.stopCommand.Execute(itemForContext(item)); break
        case "Remove": doRemove(itemForContext(item)); break
        case "MoveUpQueue": vm.moveUpQueueCommand.Execute(item); break
        case "MoveDownQueue": vm.moveDownQueueCommand.Execute(item); break
        case "OpenFolder": vm.openTargetFolderCommand.Execute(itemForContext(item)); break
        case "CopyMagnetLink": vm.copyMagnetLinkToClipboard(item); break
        case "Share": showShareUI(itemForContext(item)); break
        case "Sort":
            const choice = ViewRules.chooseSort(vm.selectedSortingType, vm.ascending, entry.parameter)
            if (choice.flipOnly)
                vm.ascending = choice.ascending
            else
                vm.selectedSortingType = choice.selectedSortingType
            break
        }
    }
    function sortLabels() {
        const labels = []
        for (let i = 0; i < vm.sortingTypes.length; ++i)
            labels.push(vm.sortingTypes[i].label)
        return labels
    }

    // ---- what's new: once, on the first navigation to the list while the option asks for it
    function showWhatsNew() {
        if (!ViewRules.takeWhatsNew())
            return
        const t = ThemeManager.theme
        whatsNewLoader.active = true
        const popup = whatsNewLoader.item
        popup.title = text("WhatsNewWideTileHeader")
        popup.appName = Window.window ? Window.window.title : ""
        popup.version = ViewRules.versionText(text("VersionTextBox/Text"))
        popup.date = Qt.formatDate(new Date(), Locale.ShortFormat)
        popup.description = text("WhatsNewDescription")
        popup.whatsNewTheme = t.isLight ? 1 : 2
        popup.borderColor = t.subSubTextColor
        popup.backgroundColor = t.itemBackgroundColor
        popup.publisherColor = t.hyperlinkColor
        popup.textColor = t.textColor
        popup.show()
    }
    Connections {
        target: page.pageBase
        function onIsOnPageChanged() {
            if (page.pageBase.isOnPage)
                page.showWhatsNew()
        }
    }
    Loader {
        id: whatsNewLoader
        objectName: "WhatsNewLoader"
        active: false
        anchors.fill: parent
        z: 100
        sourceComponent: WhatsNewControl { anchors.fill: parent }
    }
    readonly property bool isWhatsNewOpen: whatsNewLoader.item !== null && whatsNewLoader.item.isOpen

    // The back request: the what's-new popup first, then an open sub-pane, then (in mobile mode)
    // the selection mode.
    function onBackRequested(sender, args) {
        if (isWhatsNewOpen) {
            whatsNewLoader.item.close()
            args.handled = true
            return
        }
        args.handled = navControl.closePanelsIfNeeded(false)
        if (!args.handled && vm.isSelectionOn && page.mobileMode) {
            vm.isSelectionOn = false
            args.handled = true
        }
    }

    // ---- keys (the frame calls it before its own table)
    function doKeyDown(event) {
        // A back key closes the what's-new popup first.
        if (isWhatsNewOpen && (event.key === Qt.Key_Escape || event.key === Qt.Key_Backspace)) {
            whatsNewLoader.item.close()
            event.accepted = true
            return true
        }
        if (navControl.doKeyDown(event))
            return true
        const outcome = ViewRules.mainPageKeyDown(event.key, {
            fromTextBox: Window.window.isTextBox(Window.window.activeFocusItem),
            selectedCount: vm.selectedItemsCount, count: vm.torrents.count,
            isSelectionOn: vm.isSelectionOn, noTorrents: vm.noTorrents })
        switch (outcome.action) {
        case "ClearSelection": clearSelection(); selectAppBarButton.checked = false; break
        case "SelectAll": selectAppBarButton.checked = true; selectAll(); break
        case "Start": vm.startCommand.Execute(null); break
        case "StartAll": vm.startAllCommand.Execute(null); break
        case "Pause": vm.pauseCommand.Execute(null); break
        case "PauseAll": vm.pauseAllCommand.Execute(null); break
        case "Stop": vm.stopCommand.Execute(null); break
        case "StopAll": vm.stopAllCommand.Execute(null); break
        case "LeaveSelection": vm.isSelectionOn = false; break
        case "Remove": doRemove(null); break
        case "ToggleSelectionMode": selectAppBarButton.checked = !selectAppBarButton.checked; break
        case "ToggleNavigation":
            navControl.setNavigationOpen(!navControl.isNavigationOpen)
            if (navControl.isNavigationOpen)
                navControl.focusMenu()
            break
        }
        if (outcome.handled)
            event.accepted = true
        return event.accepted
    }
    function doKeyUp(event) { event.accepted = true }

    // The layout log follows the list's rows and layout, the pivot's filter and the menus.
    onViewModeChanged: logLayout()
    Connections {
        target: page.vm.torrents
        function onCountChanged() { page.logLayout() }
    }
    Connections {
        target: page.vm.filtersViewModel
        function onSelectedFilterChanged() { page.logLayout() }
    }

    // The view model's selection flag drives the select button, which drives the grid.
    Connections {
        target: page.vm
        function onIsSelectionOnChanged() { selectAppBarButton.checked = page.vm.isSelectionOn }
    }

    NavigationRootControl {
        id: navControl
        anchors.fill: parent
        mobileMode: page.mobileMode
        pageMoveToHamburgerCommand: page.moveToHamburgerCommand
        viewModel: page.vm
        commonOperations: page.vm.commonOperationsViewModel
        pageTitle: Window.window ? Window.window.title : ""
        onGoHomeRequested: {
            const frame = page.pageBase.frame
            while (frame && frame.canGoBack)
                frame.GoBack()
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // The title row: the page title, the filters and the command bar.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                color: ThemeManager.theme.appBarBackgroundColor
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: navControl.displayMode === 0 ? 52 : 12
                    spacing: 4
                    Label {
                        id: pageTitle
                        objectName: "PageTitle"
                        visible: page.titleShown
                        text: navControl.pageTitle
                        font.pixelSize: 20
                        color: ThemeManager.theme.textColor
                        Layout.rightMargin: 8
                    }
                    ComboBox {
                        id: filtersComboBox
                        objectName: "FiltersComboBox"
                        // The mobile layout's pivot shows the filters.
                        visible: !page.mobileMode
                        model: page.vm.filtersViewModel.filters
                        textRole: "label"
                        // The labels carry counts that change: the shown text follows its label.
                        displayText: currentIndex >= 0 && model[currentIndex] ? model[currentIndex].label : ""
                        currentIndex: page.vm.filtersViewModel.selectedFilter
                        onActivated: (index) => page.vm.filtersViewModel.selectedFilter = index
                        Layout.preferredWidth: 170
                    }
                    GlyphButton {
                        id: compactFilterButton
                        objectName: "CompactFilterButton"; glyph: "\uE71C"; compact: true
                        label: page.text("FilterBox/PlaceholderText")
                        visible: page.tightBar
                        onClicked: page.hanldeCompactFilterButtonClick(filterBox)
                    }
                    FilterBox {
                        id: filterBox
                        objectName: "FilterBox"
                        placeholderText: page.text("FilterBox/PlaceholderText")
                        Layout.preferredWidth: 180
                        onTextEdited: page.vm.filtersViewModel.filterView(text)
                    }
                    Item { Layout.fillWidth: true }
                    Row {
                        id: commandBar
                        objectName: "CommandBar"
                        spacing: 0
                        // The speed limit: with its label on wide windows, compact in narrow ones.
                        SpeedLimitControl {
                            id: speedLimit
                            objectName: "SpeedLimit"
                            compact: page.compactBar
                            visible: !page.narrow
                        }
                        SpeedLimitControl {
                            id: appBarSpeedLimit
                            objectName: "AppBarSpeedLimit"
                            compact: true
                            visible: page.narrow
                        }
                        GlyphButton {
                            objectName: "AddTorrentButton"; glyph: "\uE109"; compact: page.compactBar
                            label: page.text("AddTorrentAppBarButton/Label")
                            onClicked: page.vm.commonOperationsViewModel.addTorrentCommand.Execute(null)
                        }
                        GlyphButton {
                            id: startButton
                            objectName: "StartButton"; glyph: "\uE102"; compact: page.compactBar
                            label: page.text("StartAppBarButton/Label")
                            visible: page.vm.isStartVisible
                            enabled: page.vm.canStart
                            onClicked: page.vm.startCommand.Execute(null)
                        }
                        GlyphButton {
                            objectName: "PauseButton"; glyph: "\uE103"; compact: page.compactBar
                            label: page.text("PauseAppBarButton/Label")
                            enabled: page.vm.canPause
                            onClicked: page.vm.pauseCommand.Execute(null)
                        }
                        GlyphButton {
                            objectName: "StopButton"; glyph: "\uE15B"; compact: page.compactBar
                            label: page.text("StopAppBarButton/Label")
                            enabled: page.vm.canStop
                            onClicked: page.vm.stopCommand.Execute(null)
                        }
                        GlyphButton {
                            objectName: "MoveUpQueueButton"; glyph: "\uE110"; compact: true
                            label: page.text("MoveUpQueueAppBarButton/Label")
                            visible: !page.tightBar
                            enabled: page.vm.canChangeOrder
                            onClicked: page.vm.moveUpQueueCommand.Execute(null)
                        }
                        GlyphButton {
                            objectName: "MoveDownQueueButton"; glyph: "\uE1FD"; compact: true
                            label: page.text("MoveDownQueueAppBarButton/Label")
                            visible: !page.tightBar
                            enabled: page.vm.canChangeOrder
                            onClicked: page.vm.moveDownQueueCommand.Execute(null)
                        }
                        GlyphButton {
                            objectName: "RemoveButton"; glyph: "\uE107"; compact: page.compactBar
                            label: page.text("RemoveAppBarButton/Label")
                            enabled: page.vm.selectedItemsCount > 0
                            onClicked: page.doRemove(null)
                        }
                        GlyphButton {
                            objectName: "ShareButton"; glyph: "\uE72D"; compact: true
                            label: page.text("ShareAllAppBarButton/Label")
                            visible: !page.vm.isXBox && !page.narrow
                            onClicked: page.showShareUI(null)
                        }
                        GlyphButton {
                            objectName: "OpenFolderButton"; glyph: "\uE838"; compact: true
                            label: page.text("OpenFolderAppBarButton/Label")
                            visible: page.vm.isOpenFolderVisible && !page.narrow
                            onClicked: page.vm.openTargetFolderCommand.Execute(null)
                        }
                        GlyphButton {
                            id: selectAppBarButton
                            objectName: "SelectAppBarButton"; glyph: "\uE133"; compact: true
                            label: page.text("SelectAppBarButton/Label")
                            checkable: true
                            onCheckedChanged: {
                                if (checked) {
                                    page.enableSelectionMode()
                                    page.vm.isSelectionOn = true
                                } else {
                                    page.disableSelectionMode()
                                    page.vm.isSelectionOn = false
                                }
                            }
                        }
                        GlyphButton {
                            objectName: "SortAppBarButton"; glyph: "\uE174"; compact: true
                            label: page.text("SortAppBarButton/Label")
                            onClicked: {
                                sortMenuFlyout.entries = ViewRules.sortMenu(page.sortLabels(), page.vm.selectedSortingType, page.vm.ascending)
                                sortMenuFlyout.popup(this, 0, height)
                            }
                        }
                        GlyphButton {
                            id: viewTypeButton
                            objectName: "ViewTypeButton"; glyph: page.layout.glyph !== undefined ? page.layout.glyph : "\uE154"; compact: true
                            label: page.text("ChangeViewButton/Content")
                            onClicked: {
                                viewTypesMenu.entries = ViewRules.layoutMenu(page.viewMode, page.mobileMode)
                                viewTypesMenu.popup(this, 0, height)
                            }
                        }
                    }
                }
            }

            // The selection line.
            Label {
                objectName: "SelectedItemsText"
                visible: page.vm.selectedItemsCount > 0
                text: page.vm.selectedItemsText
                color: ThemeManager.theme.subTextColor
                Layout.leftMargin: 12
                Layout.topMargin: 4
            }

            Item {
                id: itemsContainer
                objectName: "ItemsContainer"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: !page.mobileMode

                // The list's panel: here on the desktop, in the pivot's selected item in mobile mode.
                Item {
                    id: itemsPanelItem
                    objectName: "ItemsPanel"
                    anchors.fill: parent

                    CustomGridView {
                        id: itemGridView
                        objectName: "ItemGridView"
                        anchors.fill: parent
                        anchors.margins: 8
                        clip: true
                        focus: true
                        model: page.vm.torrents
                        // A mouse drag from a row drags the torrent out; one from beside the rows draws the band.
                        canDragItems: true
                        cellWidth: page.stacked ? width : Math.max(280, width / Math.max(1, Math.floor(width / (page.viewMode === 2 ? 340 : 260))))
                        cellHeight: page.stacked ? (page.narrow ? 64 : 44) : (page.viewMode === 2 ? 128 : 100)
                        alternateRowBrush: page.arrangement.alternateRows ? ThemeManager.theme.itemContrastBackgroundColor : "transparent"
                        ListViewBase.selectionMode: ListViewBase.None
                        ListViewBase.isItemClickEnabled: true
                        ListViewBase.onItemClick: (item) => page.openDetails(item)
                        ListViewBase.onSelectionChanged: Qt.callLater(page.selectionChanged)
                        ListViewBase.onSelectionModeChanged: {
                            const multiple = itemGridView.ListViewBase.selectionMode === ListViewBase.Multiple
                            if (multiple && !page.vm.isSelectionOn)
                                page.vm.isSelectionOn = true
                            else if (itemGridView.ListViewBase.selectionMode === ListViewBase.None && page.vm.isSelectionOn)
                                page.vm.isSelectionOn = false
                        }
                        Connections {
                            target: itemGridView.core
                            function onItemContextMenuRequested(element, point) {
                                const p = element.mapToItem(page, point.x, point.y)
                                page.showItemMenu(element.torrent, p.x, p.y)
                            }
                        }
                        delegate: TorrentListItem {
                            width: itemGridView.cellWidth - 6
                            height: itemGridView.cellHeight - 6
                            viewMode: page.viewMode
                            stacked: page.stacked
                            narrow: page.narrow
                            rowBrush: itemGridView.alternateBackground(index)
                            onDragOutRequested: page.dragOut(index)
                        }
                        // A right click on the background opens the page menu.
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: (eventPoint) => {
                                const p = itemGridView.mapToItem(page, eventPoint.position.x, eventPoint.position.y)
                                const row = itemGridView.indexAt(eventPoint.position.x + itemGridView.contentX, eventPoint.position.y + itemGridView.contentY)
                                if (row < 0)
                                    page.showPageMenu(p.x, p.y)
                            }
                        }
                    }

                    // The empty list's message; its link opens the search.
                    Label {
                        id: noTorrentsText
                        objectName: "NoTorrentsText"
                        anchors.centerIn: parent
                        width: parent.width - 48
                        visible: page.vm.noTorrents && !page.vm.isStarting
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        textFormat: Text.StyledText
                        text: page.text("NoTorrentsText/Text") + "<br><a href=\"search\">" + page.text("SearchTorrentAppBarButton/Label") + "</a>"
                        linkColor: ThemeManager.theme.hyperlinkColor
                        color: ThemeManager.theme.subTextColor
                        font.pixelSize: 18
                        onLinkActivated: page.searchTorrent()
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        running: page.vm.isStarting
                        visible: running
                    }
                }
            }

            // The mobile layout: a pivot of the filters, made when mobile mode first comes.
            Loader {
                id: mobilePivotLoader
                objectName: "MobilePivotLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: page.mobileMode
                active: false
                sourceComponent: Item {
                    id: pivotHost
                    readonly property alias pivot: pivot
                    CustomPivot {
                        id: pivot
                        objectName: "MobilePivot"
                        anchors.fill: parent
                        readonly property var filters: page.vm.filtersViewModel.filters
                        readonly property Item selectedPivotItem: pivotItems.count > currentIndex && currentIndex >= 0 ? pivotItems.itemAt(currentIndex) : null
                        headers: filters.map((filter) => filter.label)
                        currentIndex: page.vm.filtersViewModel.selectedFilter
                        onCurrentIndexChanged: {
                            if (currentIndex >= 0 && page.vm.filtersViewModel.selectedFilter !== currentIndex)
                                page.vm.filtersViewModel.selectedFilter = currentIndex
                            page.setItemsNewParent(undefined)
                        }
                        onSelectedPivotItemChanged: page.setItemsNewParent(undefined)
                        // A filter chosen elsewhere turns the pivot.
                        Connections {
                            target: page.vm.filtersViewModel
                            function onSelectedFilterChanged() { pivot.currentIndex = page.vm.filtersViewModel.selectedFilter }
                        }
                        Repeater {
                            id: pivotItems
                            model: pivot.filters.length
                            Item {
                                objectName: "PivotItem_" + index
                                readonly property bool isPanel: true
                            }
                        }
                    }
                    // A swipe across the header turns to the next or the previous filter, with the
                    // mouse too (over the list a mouse drag is the list's).
                    Item {
                        objectName: "PivotHeaderSwipe"
                        width: pivot.headerBar.width
                        height: pivot.headerBar.height
                        DragHandler {
                            target: null
                            yAxis.enabled: false
                            property real moved: 0
                            onTranslationChanged: if (active) moved = translation.x
                            onActiveChanged: {
                                if (active) {
                                    moved = 0
                                    return
                                }
                                const step = ViewRules.pivotSwipeStep(moved, pivot.headerBar.width)
                                pivot.currentIndex = Math.max(0, Math.min(pivot.filters.length - 1, pivot.currentIndex + step))
                            }
                        }
                    }
                }
            }

            // The banners while the ads are on: the wide one on the desktop, the small one in
            // mobile mode; without a list address nothing can load, so no empty strip is shown.
            BannerControl {
                id: banner
                objectName: "Banner"
                Layout.fillWidth: true
                Layout.preferredHeight: 90
                dataContext: page.vm.adsModel
                policyUrl: page.vm.adsModel.policyUrl
                active: page.vm.adsModel.isAdsActive && !page.mobileMode
                visible: active && policyUrl.length > 0
            }
            BannerControl {
                id: banner2
                objectName: "Banner2"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                dataContext: page.vm.adsModel
                policyUrl: page.vm.adsModel.policyUrl
                active: page.vm.adsModel.isAdsActive && page.mobileMode
                visible: active && policyUrl.length > 0
            }
            BannerReports { banner: banner; viewModel: page.vm; enabled: page.pageBase.isOnPage }
            BannerReports { banner: banner2; viewModel: page.vm; enabled: page.pageBase.isOnPage }
        }
    }

    // .torrent files dropped onto the page; drags this app started are refused.
    DropArea {
        id: dropArea
        objectName: "PageDropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        property string caption: ""
        onEntered: (drag) => {
            const brand = drag.formats.indexOf(TorrentDrag.brandFormat) >= 0 ? drag.getDataAsString(TorrentDrag.brandFormat) : ""
            const offer = ViewRules.dragOver(brand, drag.hasUrls)
            caption = offer.accept ? page.text(offer.captionKey) : ""
            if (offer.accept)
                drag.accept(Qt.CopyAction)
            else
                drag.accepted = false
        }
        onExited: caption = ""
        onDropped: (drop) => {
            caption = ""
            const brand = drop.formats.indexOf(TorrentDrag.brandFormat) >= 0 ? drop.getDataAsString(TorrentDrag.brandFormat) : ""
            if (!ViewRules.dragOver(brand, drop.hasUrls).accept)
                return
            const files = ViewRules.torrentFilesOf(drop.urls)
            if (files.length > 0)
                page.vm.commonOperationsViewModel.addTorrentFiles(files)
            drop.accept(Qt.CopyAction)
        }
        // The drag's caption.
        Label {
            objectName: "DropCaption"
            visible: dropArea.containsDrag && dropArea.caption.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            padding: 10
            text: dropArea.caption
            color: ThemeManager.theme.textColor
            background: Rectangle { color: ThemeManager.theme.itemBackgroundColor; border.color: ThemeManager.theme.accentColor }
        }
    }

    RuleMenu {
        id: pageMenu
        onOpened: page.logLayout()
        objectName: "PageContextMenu"
        onEntryTriggered: (entry) => page.runMenuEntry(entry, null)
    }
    RuleMenu {
        id: itemMenu
        onOpened: page.logLayout()
        objectName: "ItemContextMenu"
        property var item: null
        onEntryTriggered: (entry) => page.runMenuEntry(entry, item)
    }
    RuleMenu {
        id: sortMenuFlyout
        onOpened: page.logLayout()
        objectName: "SortMenuFlyout"
        onEntryTriggered: (entry) => page.runMenuEntry(entry, null)
    }
    RuleMenu {
        id: viewTypesMenu
        onOpened: page.logLayout()
        objectName: "ViewTypesMenu"
        onEntryTriggered: (entry) => page.runMenuEntry(entry, null)
    }

    // The remove dialog: keep the files (not on Xbox), remove them too, or remove only the files;
    // a null item acts on the selection.
    RemoveTorrentDialog {
        id: removeDialog
        objectName: "RemoveTorrentDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        removeTorrentCommand: ({ canExecute: !page.vm.isXBox, Execute: function() { page.vm.removeTorrent(page.removeItem) } })
        removeTorrentWithContentCommand: ({ canExecute: true, Execute: function() { page.vm.removeTorrentAndData(page.removeItem) } })
        removeContentCommand: ({ canExecute: true, Execute: function() { page.vm.removeOnlyData(page.removeItem) } })
    }
}
