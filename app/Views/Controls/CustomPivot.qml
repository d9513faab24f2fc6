import QtQuick
import QtQuick.Controls

// The narrow layouts' pivot: a header bar whose buttons are each as wide as the pivot, over a
// swipe view of the pages. Pages go in `pages`, their headers in `headers`.
Item {
    id: pivot
    property alias currentIndex: swipe.currentIndex
    property var headers: []
    default property alias pages: swipe.contentData
    readonly property alias headerBar: bar

    TabBar {
        id: bar
        objectName: "PivotHeader"
        clip: true
        width: pivot.width
        currentIndex: swipe.currentIndex
        onCurrentIndexChanged: swipe.currentIndex = currentIndex
        Repeater {
            model: pivot.headers
            TabButton {
                objectName: "PivotHeaderItem"
                text: modelData
                width: pivot.width
            }
        }
    }
    SwipeView {
        id: swipe
        objectName: "PivotItems"
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom }
        clip: true
    }
}
