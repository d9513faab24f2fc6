// A link button: link-coloured flat text that shows the hand cursor while the pointer is over it.
import QtQuick
import QtQuick.Controls

Button {
    id: button
    flat: true
    palette.buttonText: palette.link

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
