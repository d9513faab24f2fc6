import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.UWP.Chart
import Orvel.UI.UWP.Interactions
import Rivulo.Shell
import Rivulo.Views.Controls

// The current download and upload speeds as text and as two running bar charts that take one
// bar a second while the control is shown (a speed that does not change still adds its bar).
Control {
    id: control

    property string downloadSpeed
    property string uploadSpeed
    property int currentDownloadSpeed: 0
    property int currentUploadSpeed: 0
    property color downloadChartColor: "#1e90ff"
    property color uploadChartColor: "#3cb371"
    property color separatorColor: "#40808080"
    property var markPoints: [Qt.point(0, 0), Qt.point(0, 200)]
    // Shown: on the active page (or its open pane); covered pages are hidden by the frame.
    readonly property bool loaded: visible
    property alias interval: timer.interval

    implicitWidth: 300
    implicitHeight: 120

    function updateSeries() {
        downloadSpeed = ViewConverters.formatSpeed(currentDownloadSpeed)
        downloadRun.update(Qt.point(2, currentDownloadSpeed))
        uploadSpeed = ViewConverters.formatSpeed(currentUploadSpeed)
        uploadRun.update(Qt.point(2, currentUploadSpeed))
    }
    function updatePoolSizes() {
        for (const [chart, run] of [[downloadChart, downloadRun], [uploadChart, uploadRun]]) {
            const size = ViewConverters.chartPoolSize(chart.width, run.stepTransition.width)
            if (size >= 0)
                run.chartPoolSize = size
        }
    }
    function shown() {
        if (timer.running)
            return
        updateSeries()
        timer.start()
    }
    onLoadedChanged: loaded ? shown() : timer.stop()
    Component.onCompleted: if (loaded) shown()

    Timer {
        id: timer
        objectName: "SpeedChartTimer"
        interval: 1000
        repeat: true
        onTriggered: control.updateSeries()
    }

    contentItem: ColumnLayout {
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Label {
                objectName: "DownloadSpeedText"; text: "\u2193 " + control.downloadSpeed; color: control.downloadChartColor
                Layout.fillWidth: true; Layout.minimumWidth: 0; elide: Text.ElideRight
            }
            Label {
                objectName: "UploadSpeedText"; text: "\u2191 " + control.uploadSpeed; color: control.uploadChartColor
                Layout.minimumWidth: 0; elide: Text.ElideRight; horizontalAlignment: Text.AlignRight
            }
        }
        BarChart {
            id: downloadChart
            objectName: "DownloadChartElement"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            chartBrushCreator: ViewConverters.brushCreator(control, "downloadChartColor")
            Interaction.behaviors: [RunChartBehavior { id: downloadRun; objectName: "DownloadRunChartBehavior"; stepTransition: Qt.size(2, 0) }]
            RunChartResizer { id: downloadResizer; markPoints: control.markPoints }
            onWidthChanged: { downloadResizer.execute(downloadChart); control.updatePoolSizes() }
            onHeightChanged: downloadResizer.execute(downloadChart)
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: control.separatorColor }
        BarChart {
            id: uploadChart
            objectName: "UploadChartElement"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            chartBrushCreator: ViewConverters.brushCreator(control, "uploadChartColor")
            Interaction.behaviors: [RunChartBehavior { id: uploadRun; objectName: "UploadRunChartBehavior"; stepTransition: Qt.size(2, 0) }]
            RunChartResizer { id: uploadResizer; markPoints: control.markPoints }
            onWidthChanged: { uploadResizer.execute(uploadChart); control.updatePoolSizes() }
            onHeightChanged: uploadResizer.execute(uploadChart)
        }
    }
}
