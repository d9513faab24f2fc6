// A link button: link-coloured flat text that shows the hand cursor while the pointer is over it.
import QtQuick
import QtQuick.Controls

Button {
    id: button
    flat: true

    contentItem: Text {
        text: button.text
        font: button.font
        color: button.enabled ? button.palette.link : button.palette.mid
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
