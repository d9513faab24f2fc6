import QtQuick
import Orvel.UI.UWP.Hierarchy

// The forms are placed into "grid" when the control is complete.
HierarchyControlCore {
    id: control
    implicitWidth: 400
    implicitHeight: 300

    Item {
        objectName: "grid"
        anchors.fill: parent
    }
}
