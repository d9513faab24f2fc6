import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.ViewModels
import Rivulo.Views.Controls

// The status panel: the number of torrents, the total speeds, the DHT's state and the disk-overload
// warning. While shown it follows the list's registrations (the count changes at once) and reads
// the engine's values again every second; once hidden it follows nothing.
Control {
    id: panel
    objectName: "DownloadInfoControl"

    property var dataContext: ownViewModel
    readonly property DownloadInfoViewModel viewModel: dataContext instanceof DownloadInfoViewModel ? dataContext : null
    property bool isCompact: true
    // Shown on the active page (covered pages and closed panels are not).
    readonly property bool loaded: visible && Window.window !== null && viewModel !== null

    DownloadInfoViewModel { id: ownViewModel }

    // Loaded: the view model subscribes to the registrations, reads the values and refreshes the
    // count (its navigatedTo), and the timer runs; unloaded: both stop. One view model at a time.
    property QtObject followed: null
    function follow() {
        const wanted = visible && Window.window !== null ? viewModel : null
        if (wanted === followed)
            return
        if (followed) {
            updateTimer.stop()
            followed.navigatedFrom()
        }
        followed = wanted
        if (followed) {
            followed.navigatedTo(undefined, false)
            updateTimer.start()
        }
    }
    onLoadedChanged: follow()
    onViewModelChanged: follow()
    Component.onCompleted: follow()
    Component.onDestruction: {
        if (followed)
            followed.navigatedFrom()
        followed = null
    }

    Timer {
        id: updateTimer
        objectName: "_updateTimer"
        interval: 1000
        repeat: true
        onTriggered: if (panel.viewModel) panel.viewModel.updateValues()
    }

    contentItem: ColumnLayout {
        spacing: 4
        InfoPairControl {
            objectName: "TorrentsCount"
            Layout.fillWidth: true
            isCompact: panel.isCompact
            text: ""  // the count text names itself
            value: panel.viewModel ? panel.viewModel.torrentsCountText : ""
        }
        InfoPairControl {
            objectName: "DownloadInfo"
            Layout.fillWidth: true
            isCompact: panel.isCompact
            text: qsTranslate("Resources", "DownloadSpeedLabel/Text")
            value: panel.viewModel ? panel.viewModel.downloadSpeed : ""
        }
        InfoPairControl {
            objectName: "UploadInfo"
            Layout.fillWidth: true
            isCompact: panel.isCompact
            text: qsTranslate("Resources", "UploadSpeedLabel/Text")
            value: panel.viewModel ? panel.viewModel.uploadSpeed : ""
        }
        InfoPairControl {
            objectName: "DhtInfo"
            Layout.fillWidth: true
            isCompact: panel.isCompact
            text: ""  // so does the DHT text
            value: panel.viewModel ? panel.viewModel.dHTInfo : ""
        }
        Label {
            objectName: "DiskOverload"
            visible: panel.viewModel ? panel.viewModel.isDiskOverloadVisible : false
            text: panel.viewModel && visible ? panel.viewModel.diskOverload : ""
            color: "#E81123"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
