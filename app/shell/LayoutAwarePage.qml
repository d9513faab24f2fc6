import QtQuick
import QtQuick.Controls
import Rivulo.Shell

// The base of the app's pages: the frame hands navigatedTo(parameter, mode) and navigatedFrom()
// to it, and pageBase keeps the view model, the title-bar wish and back and forward.
Page {
    id: page

    // Under the page: the theme's background colour and the background picture.
    background: Item {
        Rectangle {
            anchors.fill: parent
            color: ThemeManager.backgroundColor
        }
        Image {
            anchors.fill: parent
            source: ThemeManager.backgroundImage
            fillMode: ThemeManager.isPhotoBackground ? Image.PreserveAspectCrop : Image.Tile
            asynchronous: true
            cache: false
        }
    }

    property QtObject viewModel: null
    property bool isViewExtendedIntoTitleBar: false
    readonly property LayoutAwarePageBase pageBase: LayoutAwarePageBase {
        page: page
        viewModel: page.viewModel
        isViewExtendedIntoTitleBar: page.isViewExtendedIntoTitleBar
        frame: page.ApplicationWindow.window ? page.ApplicationWindow.window.frameWindow : null
    }

    function navigatedTo(parameter, mode) {
        pageBase.OnNavigatedTo(parameter, mode)
        pageBase.UpdateTitleBar()
    }
    function navigatedFrom() {
        pageBase.OnNavigatedFrom()
    }

    Connections {
        target: ThemeManager
        enabled: page.pageBase.isOnPage
        function onThemeChanged() { page.pageBase.UpdateTitleBar() }
    }
}
