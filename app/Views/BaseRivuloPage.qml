import QtQuick
import QtQuick.Controls
import Rivulo.Shell
import Rivulo.Views.Controls

// The base of the torrent pages (list, details, add). While the page is shown it follows the
// theme's app-bar colour, takes the back request (Alt+Left, the mouse's back button, the page's
// own back button through requestBack) and gives the promotion the first chance at it. The page's
// share request (requestShare(items)) shows the share sheet with the copy-magnet-link target.
// Pages override onBackRequested and the three change hooks; the window-width bindings of
// mobileMode and isNarrowView are defaults a page may replace.
LayoutAwarePage {
    id: page

    // The page's view model (a ViewModelBase); each page sets viewModel.
    readonly property QtObject baseViewModel: viewModel

    property var commandBarBackground: null
    property bool transparentCommandBar: true
    readonly property real windowWidth: ApplicationWindow.window ? ApplicationWindow.window.width : width
    property bool mobileMode: windowWidth < 560
    property bool isNarrowView: windowWidth < 960

    onTransparentCommandBarChanged: updateCommandBarColor()
    onMobileModeChanged: {
        page.onMobileModeChangedOverride()
        page.onNarrowViewChangedOverride()
    }
    onIsNarrowViewChanged: page.onNarrowViewChangedOverride()

    // --- overridable
    function onBackRequested(sender, args) {}
    function onThemeChangedOverride() {}
    function onMobileModeChangedOverride() {}
    function onNarrowViewChangedOverride() {}
    // After the base's navigated-to handling; before its navigated-from handling.
    function onNavigatedToOverride(parameter, mode) {}
    function onNavigatedFromOverride() {}

    function navigatedTo(parameter, mode) {
        pageBase.OnNavigatedTo(parameter, mode)
        pageBase.UpdateTitleBar()
        updateCommandBarColor()
        page.onNavigatedToOverride(parameter, mode)
        logLayout()
    }
    // The layout log (RIVULO_DEBUG) a little after a change has settled.
    function logLayout() { layoutLogTimer.restart() }
    onWidthChanged: logLayout()
    onHeightChanged: logLayout()
    // A popup opening over the page (a menu, a dialog, a picker) is logged too.
    Connections {
        target: page.Overlay.overlay
        function onChildrenChanged() { page.logLayout() }
    }
    Timer {
        id: layoutLogTimer
        interval: 300
        onTriggered: if (page.pageBase.isOnPage) LayoutLog.write(page)
    }
    function navigatedFrom() {
        page.onNavigatedFromOverride()
        pageBase.OnNavigatedFrom()
    }

    // The system back request: the promotion first, then the page, each only while unhandled.
    // Returns whether it was handled.
    function backRequested(sender, args) {
        if (!args.handled && PromotionBack.action)
            PromotionBack.action(sender, args)
        if (!args.handled)
            page.onBackRequested(sender, args)
        return args.handled
    }
    function requestBack(sender) {
        return backRequested(sender === undefined ? page : sender, { handled: false })
    }

    function updateCommandBarColor() {
        // A copy: a colour read from a property would go on reading it.
        const c = ThemeManager.appBarBackgroundColor
        commandBarBackground = transparentCommandBar ? null : Qt.rgba(c.r, c.g, c.b, c.a)
    }

    // The page's share request (its share buttons and menus call it): the view model fills a
    // request for the items (none: the page's own torrent), the providers are gathered, and the
    // share sheet shows them. Without a list of items the page's shareItems() says what is shared
    // (its selection, or the item whose menu was used). The request, or null when the view model
    // shares nothing.
    function requestShare(items) {
        const list = page.shareItemsOf(items)
        const request = shareRequestComponent.createObject(page)
        if (!request.fill(page.baseViewModel, list)) {
            request.destroy()
            return null
        }
        const providers = []
        page.onShareProvidersRequested({ data: { applicationLink: request.applicationLink }, providers: providers })
        shareSheet.show(request, providers)
        return request
    }
    // What the page shares when asked without items; pages override it.
    function shareItems() { return [] }
    function shareItemsOf(items) {
        if (items !== undefined && items !== null && typeof items.length === "number")
            return items
        if (items && items.items !== undefined)
            return items.items
        return page.shareItems()
    }
    // Offers "CopyMagnetLink" when the data carries an application link.
    // request = { data: { applicationLink }, providers: [] }.
    function onShareProvidersRequested(request) {
        if (request && request.data && request.data.applicationLink) {
            request.providers.push({
                key: "CopyMagnetLink",
                title: qsTranslate("Resources", "CopyMagnetLink"),
                icon: "qrc:/Assets/StoreLogo.png",
                backgroundColor: ThemeManager.theme ? ThemeManager.theme.appDefaultColor : "transparent",
                action: page.onCopyMagnetLinkSelected
            })
        }
    }
    // Copies the operation's link (operation = { data: { applicationLink }, request,
    // reportCompleted() }); a failure goes to the view model and the operation stays open.
    function onCopyMagnetLinkSelected(operation) {
        try {
            operation.request.copyText(String(operation.data.applicationLink))
            operation.reportCompleted()
        } catch (error) {
            if (operation.request)
                operation.request.reportFailure(String(error), "OnCopyMagnetLinkSelected")
        }
    }
    Component {
        id: shareRequestComponent
        ShareRequest {}
    }
    ShareSheet {
        id: shareSheet
        onOpened: page.logLayout()
        // The request goes with the sheet (a copy still running finds it gone and stops).
        onClosed: {
            const request = shareSheet.request
            shareSheet.request = null
            if (request)
                request.destroy()
        }
    }

    // The narrow layout's filter button: shows the box and focuses it, or hides it; losing the
    // focus hides it again.
    function hanldeCompactFilterButtonClick(box) {
        if (box.visible) {
            box.visible = false
            return
        }
        box.visible = true
        const lostFocus = function() {
            if (box.activeFocus)
                return
            box.activeFocusChanged.disconnect(lostFocus)
            box.visible = false
        }
        box.activeFocusChanged.connect(lostFocus)
        if (box.width <= 0 || box.height <= 0) {
            const sized = function() {
                if (box.width <= 0 || box.height <= 0)
                    return
                box.widthChanged.disconnect(sized)
                box.heightChanged.disconnect(sized)
                box.forceActiveFocus()
            }
            box.widthChanged.connect(sized)
            box.heightChanged.connect(sized)
        }
        box.forceActiveFocus()
    }

    // Moves an element between the desktop and the mobile layout's panels. Taking an item into
    // another parent is one step here, so it is never the child of two panels.
    function moveElementFromPanelToPanel(element, source, target) {
        if (!element || source === target)
            return
        if (source && element.parent === source) {
            element.parent = target
        } else if (!element.parent) {
            element.parent = target
        }
    }

    Connections {
        target: ThemeManager
        enabled: page.pageBase.isOnPage
        function onThemeChanged() { page.updateCommandBarColor() }
        function onAppBarBackgroundColorChanged() { page.updateCommandBarColor() }
        function onSelectionColorChanged() { page.onThemeChangedOverride() }
    }

    Shortcut {
        sequence: "Alt+Left"
        enabled: page.pageBase.isOnPage
        onActivated: page.requestBack(page)
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        enabled: page.pageBase.isOnPage
        onTapped: page.requestBack(page)
    }
}
