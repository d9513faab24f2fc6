// The banner control's layout; bannerControl is the EasyBannerControl that made it.
import QtQuick
import QtQuick.Controls

Item {
    id: bannerGrid
    objectName: "BannerGrid"
    property Item bannerHolder: holder
    implicitWidth: width
    implicitHeight: height

    Item {
        id: holder
        objectName: "BannerHolder"
        transform: Scale { xScale: bannerControl.scaleX; yScale: bannerControl.scaleY }
    }

    Item {
        id: closeGrid
        objectName: "CloseGrid"
        visible: false
        anchors.top: parent.top
        anchors.right: parent.right
        width: 24
        height: 24
        z: 1

        Button {
            id: closeButton
            objectName: "CloseButton"
            anchors.fill: parent
            visible: bannerControl.closeButtonVisible
            text: "\u2715"
            padding: 0
            onClicked: bannerControl.OnClose()
        }
    }
}
