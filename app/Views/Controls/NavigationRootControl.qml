import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.Views
import Rivulo.Views.Controls
import Rivulo.ViewModels

// The shell of the torrent pages: the navigation menu (the page's entries among the shell's
// common ones, ViewRules.hamburgerItems) in a pane that is inline on wide windows and over the
// page on narrow ones, the settings sub-pane beside it, the add-link and search dialogs, the
// shell's keys (doKeyDown), touch swipes that open and close the menu, the move of focus into the
// menu (the shell's and the page's move-to-hamburger commands) and the title area with its back
// button.
//
// The page gives its own entries as [{labelKey, glyph, run}] and its content as children.
Item {
    id: shell
    objectName: "NavControl"

    default property alias content: contentHost.data
    property var hamburgerItems: []
    property QtObject commonOperations: null
    // The page's view model: its video-ad prompt and error handling for the menu's entries.
    property QtObject viewModel: null
    property bool isXBox: false
    property string pageTitle: Qt.application.displayName
    // Wide windows keep the pane inline (compact when closed), narrow ones lay it over the page.
    readonly property int displayMode: width >= 1008 ? 3 : (width >= 641 ? 2 : 0)   // CompactInline, CompactOverlay, Overlay
    property bool mobileMode: width < 641
    readonly property real compactPaneLength: 48
    readonly property real openPaneLength: 240
    property bool isNavigationOpen: false
    // The sub-pane: Personalization 2, Preferences 3, About 4; 0 closed.
    property int openedSubPane: 0
    readonly property bool isSubPaneOpened: openedSubPane !== 0
    readonly property bool isPageTitleVisible: !isNavigationOpen && !isSubPaneOpened
    readonly property var menuItems: ViewRules.hamburgerItems(hamburgerItems, isXBox)
    readonly property real subPaneLength: {
        const length = ViewRules.subPaneOpenLength(mobileMode, width, displayMode, compactPaneLength)
        return length > 0 ? length : 308
    }
    readonly property QtObject addLinkDialog: addLink
    // The sub-pane of a page's own (Torrents, 1): the page puts its pane into this host.
    readonly property Item torrentsPaneHost: torrentsHost
    readonly property QtObject searchDialog: search

    signal goHomeRequested()

    // The page's move-to-hamburger command ({canExecute(), execute()}); the shell's own runs first.
    property var pageMoveToHamburgerCommand: null
    readonly property var moveToHamburgerCommand: ({
        canExecute: function() {
            return ViewRules.canShellMoveToHamburger(shell.focusWithin(subPane) || shell.focusWithin(hamburgerButton),
                                                     shell.isNavigationOpen)
        },
        execute: function() {
            shell.setNavigationOpen(true)
            shell.focusMenu()
        }
    })
    function focusWithin(container) {
        for (let item = Window.window ? Window.window.activeFocusItem : null; item; item = item.parent)
            if (item === container)
                return true
        return false
    }
    // The directional move towards the menu; true when a command ran.
    function moveTowardsMenu() {
        for (const command of [moveToHamburgerCommand, pageMoveToHamburgerCommand]) {
            if (command && command.canExecute()) {
                command.execute()
                return true
            }
        }
        return false
    }

    // A touch swipe's end (surface 0 the left edge, 1 the open menu; velocity in pixels per second).
    function swipeEnded(surface, velocity) {
        switch (ViewRules.swipeEnded(surface, velocity / 1000, isNavigationOpen)) {
        case "TogglePane": isNavigationOpen = !isNavigationOpen; break
        case "ClosePane": isNavigationOpen = false; break
        }
    }

    // Opening or closing the menu from the page or a command: remembered in every mode.
    function setNavigationOpen(open) {
        isNavigationOpen = open
        ViewRules.setShowSplitViewPane(isNavigationOpen)
    }
    // Inline modes remember the menu's state: applied once the shell has its width, and stored by
    // the menu button (overlay modes leave the option alone).
    readonly property bool inlineMode: displayMode === 1 || displayMode === 3
    property bool rememberedStateApplied: false
    onWidthChanged: {
        if (rememberedStateApplied || width <= 0)
            return
        rememberedStateApplied = true
        if (inlineMode)
            isNavigationOpen = ViewRules.showSplitViewPane()
    }
    function focusMenu() { hamburgerButton.forceActiveFocus() }

    // Closes an open sub-pane; true when it did.
    function closePanelsIfNeeded(fromKeyboard) {
        const outcome = ViewRules.closePanelsIfNeeded(fromKeyboard, mobileMode, isSubPaneOpened, displayMode)
        if (!outcome.closed)
            return false
        openedSubPane = 0
        if (outcome.rootPaneOpen !== undefined)
            isNavigationOpen = outcome.rootPaneOpen
        return true
    }

    function toggleSubPane(kind) {
        openedSubPane = openedSubPane === kind ? 0 : kind
    }
    // Personalization and Preferences: the video-ad prompt first, unless that pane is the open one.
    function toggleSettingsPane(kind, action) {
        const toggle = () => {
            ShellActions.trackHamburger(action)
            shell.toggleSubPane(kind)
        }
        if (openedSubPane === kind)
            toggle()
        else
            ShellActions.afterVideoAd(viewModel, "AppendCommonItems", toggle)
    }

    function openAddLink(prefill) {
        addLinkBox.text = prefill ? ViewRules.urlFromClipboard() : addLinkBox.text
        addLink.open()
        addLinkBox.selectAll()
        addLinkBox.forceActiveFocus()
    }
    function openSearch() {
        search.open()
        searchBox.forceActiveFocus()
    }

    function invoke(entry) {
        switch (entry.action) {
        case "GoHome": shell.goHomeRequested(); break
        case "AddTorrent": if (commonOperations) commonOperations.addTorrentCommand.Execute(null); break
        case "AddLink": openAddLink(!isXBox); break
        case "Search": ShellActions.afterVideoAd(viewModel, "SearchTorrentButton_Click", openSearch); break
        case "Rate": ShellActions.rate(viewModel); break
        case "MoreApps":
            ShellActions.trackHamburger("OurApplications")
            PromotionEntry.show()
            break
        case "About":
            ShellActions.trackHamburger("About")
            toggleSubPane(4)
            break
        case "Personalization": toggleSettingsPane(2, "UISettings"); break
        case "Preferences": toggleSettingsPane(3, "Preferences"); break
        case "Page":
            const own = hamburgerItems[entry.pageIndex]
            if (own && own.run)
                own.run()
            break
        }
        if (displayMode !== 3)
            isNavigationOpen = false
    }

    // The shell's keys; returns whether the key was taken.
    function doKeyDown(event) {
        const fromTextBox = Window.window && Window.window.isTextBox ? Window.window.isTextBox(Window.window.activeFocusItem) : false
        switch (ViewRules.shellKeyDown(event.key, fromTextBox)) {
        case "OpenSearchDialog": openSearch(); event.accepted = true; break
        case "OpenAddLinkDialog": openAddLink(true); event.accepted = true; break
        case "AddTorrent":
            if (commonOperations)
                commonOperations.addTorrentCommand.Execute(null)
            event.accepted = true
            break
        case "ClosePanels":
            if (closePanelsIfNeeded(true))
                event.accepted = true
            break
        }
        return event.accepted
    }

    // The width the page's content has beside the panes.
    readonly property real contentWidth: contentHost.width
    readonly property real contentOffset: displayMode === 3 ? (isNavigationOpen ? openPaneLength : compactPaneLength)
                                          : (displayMode === 2 ? compactPaneLength : 0)

    // The page.
    Item {
        id: contentHost
        objectName: "PageRoot"
        anchors.fill: parent
        anchors.leftMargin: shell.contentOffset + (shell.isSubPaneOpened && !shell.mobileMode && shell.displayMode === 3 ? shell.subPaneLength : 0)
        anchors.topMargin: 0
        Behavior on anchors.leftMargin { NumberAnimation { duration: 120 } }
    }

    // Closing the pane laid over the page by a click beside it.
    MouseArea {
        anchors.fill: parent
        anchors.leftMargin: pane.width
        visible: (shell.isNavigationOpen && shell.displayMode !== 3) || (shell.isSubPaneOpened && shell.displayMode !== 3)
        onClicked: { shell.isNavigationOpen = false; shell.openedSubPane = 0 }
    }

    // The settings sub-pane, beside the menu.
    Rectangle {
        id: subPane
        objectName: "SubPane"
        visible: shell.isSubPaneOpened
        x: shell.displayMode === 0 && !shell.isNavigationOpen ? 0 : shell.contentOffset
        width: shell.subPaneLength
        height: parent.height
        color: ThemeManager.theme.subPanelContrastBackgroundColor
        z: 2
        Item {
            id: torrentsHost
            objectName: "TorrentsPaneHost"
            anchors.fill: parent
            visible: shell.openedSubPane === 1
        }
        // The charm of the open kind, made when it opens (and gone when it closes).
        Loader {
            id: charm
            objectName: "CustomSubPane"
            anchors.fill: parent
            readonly property string charmName: shell.openedSubPane === 2 ? "PersonalizationCharm"
                                               : shell.openedSubPane === 3 ? "PreferencesCharm"
                                               : shell.openedSubPane === 4 ? "AboutCharm" : ""
            sourceComponent: shell.openedSubPane === 2 ? personalizationCharm
                             : shell.openedSubPane === 3 ? preferencesCharm
                             : shell.openedSubPane === 4 ? aboutCharm : null
        }
        Component { id: personalizationCharm; PersonalizationFlyoutControl { objectName: "PersonalizationCharm" } }
        Component { id: preferencesCharm; PreferencesFlyoutControl { objectName: "PreferencesCharm" } }
        Component { id: aboutCharm; AboutFlyoutControl { objectName: "AboutCharm" } }
    }

    // The navigation pane.
    Rectangle {
        id: pane
        objectName: "RootSplitView"
        z: 3
        width: shell.isNavigationOpen ? shell.openPaneLength : (shell.displayMode === 0 ? 0 : shell.compactPaneLength)
        height: parent.height
        clip: true
        color: ThemeManager.theme.hamburgerBackgroundColor
        Behavior on width { NumberAnimation { duration: 120 } }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            ListView {
                id: navMenuList
                objectName: "NavMenuList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 48
                model: shell.menuItems
                clip: true
                interactive: contentHeight > height
                delegate: ItemDelegate {
                    id: menuEntry
                    objectName: modelData.labelKey
                    width: shell.openPaneLength
                    height: 48
                    focusPolicy: Qt.StrongFocus
                    // The entries' margins (-2, the add entry's -4) make up for the side bearings
                    // of the platform's symbol font; ours are centred in their box, so every row
                    // starts where the plain margin puts it.
                    leftPadding: 10
                    contentItem: Row {
                        spacing: 14
                        Symbol {
                            width: 24
                            height: 24
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: modelData.glyph
                            font.pixelSize: 18
                            color: ThemeManager.theme.textColor
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            // Only the open pane shows labels (the compact one shows its symbols).
                            visible: pane.width > shell.compactPaneLength
                            text: modelData.label
                            color: ThemeManager.theme.textColor
                            font.pixelSize: 15
                        }
                    }
                    background: Rectangle {
                        color: menuEntry.hovered || menuEntry.activeFocus ? ThemeManager.theme.itemBackgroundColor : "transparent"
                    }
                    onClicked: shell.invoke(modelData)
                }
            }
        }
    }

    // Swipes: the strip at the left edge and the open menu, each over what lies below it (a
    // handler alone takes no tap).
    component SwipeStrip: Item {
        id: strip
        property int surface: 0
        DragHandler {
            target: null
            acceptedDevices: PointerDevice.TouchScreen
            yAxis.enabled: false
            property real velocity: 0
            onCentroidChanged: if (active) velocity = centroid.velocity.x
            onActiveChanged: {
                if (active)
                    velocity = 0
                else
                    shell.swipeEnded(strip.surface, velocity)
            }
        }
    }
    SwipeStrip {
        objectName: "LeftEdgePanArea"
        surface: 0
        z: 6
        width: 16
        height: parent.height
    }
    SwipeStrip {
        objectName: "OpenMenuSwipeArea"
        surface: 1
        z: 6
        visible: shell.isNavigationOpen
        width: pane.width
        height: parent.height
    }

    // The hamburger button and the title.
    Row {
        z: 4
        height: 48
        ToolButton {
            id: hamburgerButton
            objectName: "HumbugerButton"
            width: shell.compactPaneLength
            height: 48
            focusPolicy: Qt.StrongFocus
            contentItem: Symbol { glyph: "\uE700"; color: ThemeManager.theme.textColor }
            onClicked: {
                shell.isNavigationOpen = !shell.isNavigationOpen
                if (shell.inlineMode)
                    ViewRules.setShowSplitViewPane(shell.isNavigationOpen)
            }
        }
        Label {
            id: hamburgerTitle
            objectName: "HamburgerTitle"
            visible: shell.isNavigationOpen
            anchors.verticalCenter: parent.verticalCenter
            text: shell.pageTitle
            color: ThemeManager.theme.textColor
            font.pixelSize: 16
        }
    }

    // The add-link dialog (Ctrl+L and the menu's add-link entry).
    Dialog {
        id: addLink
        objectName: "AddLinkDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(480, shell.width - 40)
        modal: true
        title: qsTranslate("Resources", "AddLinkDialogTitle/Text")
        standardButtons: Dialog.NoButton
        contentItem: ColumnLayout {
            spacing: 12
            Label {
                text: qsTranslate("Resources", "AddLinkDialogPrompt/Text")
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            TextField {
                id: addLinkBox
                objectName: "TorrentURLBox"
                Layout.fillWidth: true
                selectByMouse: true
                Keys.onReturnPressed: addFromUrlButton.clicked()
                Keys.onEnterPressed: addFromUrlButton.clicked()
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    id: addFromUrlButton
                    objectName: "AddFromURLButton"
                    text: qsTranslate("Resources", "AddFomrURLButton/Content")
                    highlighted: true
                    onClicked: {
                        if (shell.commonOperations)
                            shell.commonOperations.addTorrentFromUrlButton(addLinkBox.text)
                        addLink.close()
                    }
                }
                Button {
                    text: qsTranslate("Resources", "CancelButton")
                    onClicked: addLink.close()
                }
            }
        }
    }

    // The search dialog (Ctrl+F and the menu's search entry).
    Dialog {
        id: search
        objectName: "SearchDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(480, shell.width - 40)
        modal: true
        title: qsTranslate("Resources", "SearchDialogTitle/Text")
        contentItem: ColumnLayout {
            spacing: 12
            Label {
                text: qsTranslate("Resources", "SearchDialogPrompt/Text")
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            TextField {
                id: searchBox
                objectName: "SearchBox"
                Layout.fillWidth: true
                selectByMouse: true
                Keys.onReturnPressed: searchButton.clicked()
                Keys.onEnterPressed: searchButton.clicked()
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    id: searchButton
                    objectName: "SearchButton"
                    text: qsTranslate("Resources", "SearchTorrentDialogSearchButton")
                    highlighted: true
                    onClicked: {
                        if (shell.commonOperations)
                            shell.commonOperations.searchTorrent(searchBox.text)
                        search.close()
                    }
                }
                Button {
                    text: qsTranslate("Resources", "CancelButton")
                    onClicked: search.close()
                }
            }
        }
    }
}
