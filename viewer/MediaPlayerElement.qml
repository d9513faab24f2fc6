import QtQuick
import QtMultimedia

// The player's picture: the view model hands videoSink to the player's QtVideoSink.
Item {
    id: root
    property alias videoSink: output.videoSink
    property alias fillMode: output.fillMode

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
    }
}
