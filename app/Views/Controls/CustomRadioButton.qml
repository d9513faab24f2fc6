import QtQuick
import QtQuick.Controls

// A radio button that leaves the arrow keys alone: they never move the check to a sibling and go
// on, unhandled, to the parent (which moves the focus).
RadioButton {
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Left || event.key === Qt.Key_Up || event.key === Qt.Key_Right || event.key === Qt.Key_Down)
            event.accepted = false
    }
}
