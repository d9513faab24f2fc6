import QtQuick
import Orvel.UI.UWP.Chart

// Dots on a canvas that fills the control.
ChartBaseCore {
    implicitWidth: 200
    implicitHeight: 100
    ChartCanvas { objectName: "ChartCanvas"; anchors.fill: parent }
}
