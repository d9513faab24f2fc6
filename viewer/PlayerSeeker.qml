import QtQuick
import QtQuick.Controls
import Orvel.UI.Viewer

// The seek bar: a slider that also draws the downloaded part of a file still downloading, from
// downloadProgressOffset to downloadProgress (fractions of the duration), and says when the user
// starts and stops dragging (a press anywhere on the bar counts), so the viewer seeks once, on
// release. A horizontal bar leaves Up and Down to its parents (keyLeft).
Slider {
    id: seeker
    property color progressBrush: "#80ffffff"
    property real downloadProgress: 0
    property real downloadProgressOffset: 0
    readonly property bool isDragging: pressed
    signal dragStarted()
    signal dragEnded()
    signal keyLeft(int key, int modifiers, bool autoRepeat)

    onIsDraggingChanged: isDragging ? dragStarted() : dragEnded()

    Keys.priority: Keys.BeforeItem
    Keys.onPressed: (event) => {
        const vertical = [Qt.Key_Up, Qt.Key_Down]
        const horizontal = [Qt.Key_Left, Qt.Key_Right]
        if ((orientation === Qt.Horizontal ? vertical : horizontal).indexOf(event.key) >= 0) {
            event.accepted = true
            keyLeft(event.key, event.modifiers, event.isAutoRepeat)
        }
    }

    background: Item {
        objectName: "SeekerTrack"
        x: seeker.leftPadding
        y: seeker.topPadding + seeker.availableHeight / 2 - height / 2
        implicitWidth: 200
        implicitHeight: 4
        width: seeker.availableWidth
        height: 4

        readonly property real thumbWidth: thumb.width
        readonly property var band: ViewerConverters.seekBand(seeker.availableWidth, thumbWidth,
                                                             decreaseRect.width, seeker.downloadProgressOffset,
                                                             seeker.downloadProgress)
        Rectangle { anchors.fill: parent; color: "#40ffffff" }
        Rectangle {
            id: offsetRect
            objectName: "DownloadProgressOffsetRect"
            visible: false
            width: parent.band.valid ? parent.band.offsetWidth : width
        }
        Rectangle {
            id: progressRect
            objectName: "DownloadProgressRect"
            x: offsetRect.width - parent.thumbWidth / 2
            height: parent.height
            color: seeker.progressBrush
            width: parent.band.valid ? parent.band.progressWidth : width
        }
        Rectangle {
            id: decreaseRect
            objectName: "HorizontalDecreaseRect"
            height: parent.height
            width: seeker.visualPosition * (seeker.availableWidth - parent.thumbWidth)
            x: parent.thumbWidth / 2
            color: seeker.palette.highlight
        }
    }

    handle: Rectangle {
        id: thumb
        objectName: "HorizontalThumb"
        x: seeker.leftPadding + seeker.visualPosition * (seeker.availableWidth - width)
        y: seeker.topPadding + seeker.availableHeight / 2 - height / 2
        implicitWidth: 8
        implicitHeight: 24
        radius: 4
        color: seeker.pressed ? "#ffffff" : "#e0e0e0"
    }
}
