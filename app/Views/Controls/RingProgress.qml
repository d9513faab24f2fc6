import QtQuick
import Orvel.UI.UWP.Controls
import Rivulo.Shell

// A progress arc over a background ring, with content in the middle.
Item {
    id: control
    property real thicknessValue: 5
    property real thicknessRate: 0
    property real value: 0
    property real maxValue: 100
    property Item innerContent: null
    property color ringColor: ThemeManager.theme ? ThemeManager.theme.bitFieldBackgroundColor : "#30808080"
    property color progressColor: ThemeManager.theme ? ThemeManager.theme.accentColor : "#1e90ff"
    implicitWidth: 100
    implicitHeight: 100

    SimpleArcProgress {
        objectName: "BackgroundRing"
        anchors.fill: parent
        maxProgressValue: 100
        progressValue: 100
        thicknessValue: control.thicknessValue
        thicknessRate: control.thicknessRate
        fill: control.ringColor
    }
    SimpleArcProgress {
        objectName: "ProgressRing"
        anchors.fill: parent
        maxProgressValue: control.maxValue
        progressValue: control.value
        thicknessValue: control.thicknessValue
        thicknessRate: control.thicknessRate
        fill: control.progressColor
        innerContent: control.innerContent
    }
}
