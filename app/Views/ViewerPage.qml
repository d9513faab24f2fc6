import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.Views
import Rivulo.Views.Controls
import Orvel.UI.Viewer

// One or more files of a torrent in the viewer: the page's own title bar (back, the file shown)
// over the viewer control, which plays a file while it still downloads. The logic is
// ViewerPageBase's (ViewerPageBase.h); the frame's keys go to the viewer, the back request lets
// the viewer leave its own modes first, then goes back.
LayoutAwarePage {
    id: thisPage
    objectName: "ViewerPage"

    readonly property ViewerPageBase viewerBase: ViewerPageBase {
        viewer: viewer
        pageBase: thisPage.pageBase
    }
    viewModel: viewerBase.viewModel
    readonly property var viewerElement: viewer
    background: Rectangle { color: "#000000" }

    function text(key) { return qsTranslate("Resources", key) }

    function navigatedTo(parameter, mode) {
        viewerBase.navigatedTo(parameter, mode)
        thisPage.updateTitleBarButtons()
        // The files load once the page is shown, after the navigation's wiring.
        Qt.callLater(viewerBase.onLoaded)
        layoutLogTimer.restart()
    }
    // The layout log (RIVULO_DEBUG), a little after the page is shown.
    Timer {
        id: layoutLogTimer
        interval: 300
        onTriggered: if (thisPage.pageBase.isOnPage) LayoutLog.write(thisPage)
    }
    function navigatedFrom() { viewerBase.navigatedFrom() }
    Component.onDestruction: viewerBase.onUnloaded()

    // The frame's keys; those the viewer had while focused are its own already.
    function doKeyDown(event) {
        if (!viewer.activeFocus && viewer.doKeyDown(event.key, event.modifiers, event.isAutoRepeat))
            event.accepted = true
        return event.accepted
    }
    function doKeyUp(event) {
        if (!viewer.activeFocus && !event.isAutoRepeat && viewer.doKeyUp(event.key))
            event.accepted = true
    }

    function backRequested(sender, args) {
        args.handled = viewerBase.backRequested()
        return args.handled
    }
    function requestBack() { return backRequested(thisPage, { handled: false }) }

    function updateTitleBarButtons() {
        viewerBase.onTitleBarVisibilityChanged(titleBarGrid.visible, pageTitle.color)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Collapsed in full screen.
        Rectangle {
            id: titleBarGrid
            objectName: "TitleBarGrid"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            visible: !viewer.isFullScreen && !viewer.isMiniMode
            color: ThemeManager.theme.appBarBackgroundColor
            onVisibleChanged: if (thisPage.pageBase.isOnPage) thisPage.updateTitleBarButtons()
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 4
                spacing: 8
                GlyphButton {
                    objectName: "BackButton"; glyph: "\uE72B"; compact: true
                    label: thisPage.text("BackButton")
                    onClicked: thisPage.requestBack()
                }
                Label {
                    id: pageTitle
                    objectName: "PageTitle"
                    text: viewer.vm !== null ? viewer.vm.videoName : ""
                    elide: Text.ElideRight
                    font.pixelSize: 18
                    color: ThemeManager.theme.textColor
                    Layout.fillWidth: true
                }
            }
        }

        ViewerControl {
            id: viewer
            objectName: "Viewer"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    Shortcut {
        sequence: "Alt+Left"
        enabled: thisPage.pageBase.isOnPage
        onActivated: thisPage.requestBack()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        enabled: thisPage.pageBase.isOnPage
        onTapped: thisPage.requestBack()
    }
}
