import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.Views.Controls

// The frame of a settings flyout in the shell's sub-pane: its title over a scrolling column of the
// flyout's content. The flyout mirrors itself for a right-to-left language once made, and writes
// the layout log (RIVULO_DEBUG) when shown and after a scroll.
Item {
    id: flyout
    property string title
    default property alias content: column.data
    readonly property alias flickable: flick

    function logLayout() { layoutTimer.restart() }
    Component.onCompleted: {
        FlyoutTables.setRTLFlowIfNeed(flyout)
        logLayout()
    }
    onWidthChanged: logLayout()
    onHeightChanged: logLayout()
    onVisibleChanged: if (visible) logLayout()
    Timer {
        id: layoutTimer
        interval: 300
        onTriggered: if (flyout.visible) LayoutLog.write(flyout)
    }

    Label {
        id: heading
        objectName: "FlyoutTitle"
        x: 16
        y: 12
        width: parent.width - 32
        height: 36
        text: flyout.title
        font.pixelSize: 20
        elide: Text.ElideRight
        color: ThemeManager.theme.textColor
        verticalAlignment: Text.AlignVCenter
    }

    Flickable {
        id: flick
        objectName: "FlyoutScroller"
        anchors { left: parent.left; right: parent.right; top: heading.bottom; bottom: parent.bottom; topMargin: 8 }
        contentWidth: width
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onMovementEnded: flyout.logLayout()
        onContentYChanged: flyout.logLayout()
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            x: 16
            width: flick.width - 32
            spacing: 10
        }
    }
}
