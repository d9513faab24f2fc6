import QtQuick
import Orvel.UI.UWP.Chart

// Bars on a canvas that fills the control.
BarChartCore {
    implicitWidth: 200
    implicitHeight: 100
    ChartCanvas { objectName: "ChartCanvas"; anchors.fill: parent }
}
