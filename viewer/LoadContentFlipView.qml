import QtQuick
import Orvel.UI.Viewer

// A flip view that loads an entry's content when its page is made and clears it when the page goes
// (at most three loads at once, ContentLoadLimiter). The pages are made by contentDelegate; each
// sees its entry as `entry`. The model holds the viewer's entries (IFlipItem ones load content).
NoDefaultKeyboardFlipView {
    id: view
    property Component contentDelegate
    property alias loadOneFile: limiter.loadOneFile
    readonly property alias limiter: limiter
    signal errorOccurred(string message)

    ContentLoadLimiter {
        id: limiter
        onErrorOccurred: (message) => view.errorOccurred(message)
    }

    delegate: Loader {
        id: page
        required property var modelData
        readonly property var entry: modelData
        width: ListView.view.width
        height: ListView.view.height
        sourceComponent: view.contentDelegate
        Component.onCompleted: limiter.Prepare(page.entry)
        Component.onDestruction: limiter.Clear(page.entry)
        ListView.onPooled: limiter.Clear(page.entry)
        ListView.onReused: limiter.Prepare(page.entry)
    }

    Component.onDestruction: limiter.ClearAll()
}
