import QtQuick
import QtQuick.Controls

// A thin line between groups of settings.
Control {
    implicitHeight: 17
    contentItem: Item {
        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: parent.width; height: 1; color: "#40808080" }
    }
}
