import QtQuick
import QtQuick.Shapes
import Orvel.UI.UWP.Controls

// A ring's arc, mirrored for counterclockwise progress, with content inside and around it.
SimpleArcProgressCore {
    implicitWidth: 100
    implicitHeight: 100

    Shape {
        anchors.fill: parent
        transform: Scale { objectName: "DirectionTransform" }
        ShapePath {
            objectName: "ProgressPath"
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap
            PathArc { objectName: "Arc" }
        }
    }
    Item { objectName: "OuterContent" }
    Item { objectName: "InnerContent" }
}
