import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// A breadcrumb bar: one button per path item ({name, tag}), middle items behind "..." when narrow.
PathUserControlCore {
    id: root
    clip: true
    buttonTemplate: Component {
        Button {
            property var pathTag
            property bool isFirstPiece
            property bool isLastPiece
            flat: true
        }
    }
}
